/*
 * Builds the set-up cards from the detected agents, the settings and the set-up state, and puts
 * them at the front of the deck. setup_card detects without the lock, then decides and inserts
 * under it. The setters record what the desktop offers, and set_shortcut_reach also rewords a
 * closing card that is already out. The card and option ids made here are the strings that
 * answer_setup_card and its helpers compare against, so both sides have to change together.
 */
#include "core/setup/cards.h"

#include <algorithm>

#include "base/json/form.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agents/antigravity/detection.h"
#include "core/agents/claude/accounts.h"
#include "core/deck/cards.h"
#include "core/setup/detection.h"
#include "core/setup/run.h"
#include "core/setup/state.h"
#include "core/state/display_paths.h"
#include "core/store/sessions.h"

namespace pelko::setup {
namespace {

std::optional<AgentKind> kind_of(AgentKey key) {
    // Grok leaves before the cast below, which carries the key's number over unchanged.
    if (key == AgentKey::Grok) return std::nullopt;
    return AgentKind(key);
}

std::optional<bool> signed_in(claude::SignInState state) {
    // Unknown becomes an empty value rather than false, so a caller can tell "not signed in" from
    // "could not tell".
    if (state == claude::SignInState::Unknown) return std::nullopt;
    return state == claude::SignInState::Yes;
}

/// What the set-up card shows of each agent: the terminal's own Claude sign-in, and of
/// Antigravity the editor, which is what connecting sets up.
std::vector<DetectedAgent> detect_for_setup(Core& core) {
    auto detected = detect_agent_statuses(core);
    for (auto& agent : detected) {
        if (agent.agent == AgentKey::Claude) {
            agent.signed_in =
                signed_in(claude::claude_account_signed_in(core, claude::terminal_account_id));
        } else if (agent.agent == AgentKey::Antigravity && agent.can_connect) {
            // Read before `agent` is replaced, because the assignment below overwrites the first
            // detection's sign-in. The name is set after the replacement for the same reason.
            const bool tells_sign_in = agent.signed_in.has_value();
            agent =
                run_blocking([&] { return antigravity::antigravity_detected_agent(core.config); });
            if (tells_sign_in) agent.name = "Antigravity Desktop";
        }
    }
    return detected;
}

std::optional<Card> connect_card(const CoreConfig& config, std::span<const DetectedAgent> detected,
                                 Timestamp now) {
    std::vector<CardOption> options;
    std::vector<std::string> manual_steps;
    for (const auto& agent : detected) {
        // Only agents that are found and not yet connected become options. One that cannot be
        // connected is still listed, but disabled, with its hint as the note.
        if (!agent.found || agent.connected) continue;
        const auto kind = kind_of(agent.agent);
        CardOption option{.id = std::string(agent_key_value(agent.agent)),
                          .label = agent.name,
                          .note = agent.hint};
        if (agent.can_connect) {
            option.suggested = true;
            if (kind) option.path = hook_settings_location(config, *kind);
            if (agent.manual_step)
                manual_steps.push_back(fmt::format("{}: {}", agent.name, *agent.manual_step));
        } else {
            option.disabled = true;
        }
        options.push_back(std::move(option));
    }
    // A card needs at least one option that can be ticked. If Claude is already connected and
    // Codex is found but cannot be connected, the only option is disabled and there is no card.
    if (std::ranges::none_of(options, [](const CardOption& option) { return !option.disabled; }))
        return std::nullopt;

    auto card = setup_style_card(
        "setup-connect", now, "Connect your agents",
        "Pelko adds its hooks next to your own settings, after saving a backup. Nothing else "
        "changes.",
        "Connect");
    card.options = std::move(options);
    card.multi = true;
    if (!manual_steps.empty())
        card.pelko_note = "One step you do yourself. " + text::join(manual_steps, " ");
    return card;
}

/// Also where Claude Code is connected already: a first run that a restart broke off after the
/// connecting step, and resumes, would otherwise lose the sign-in while Claude is signed out.
bool wants_claude_sign_in(std::span<const DetectedAgent> detected) {
    const auto* claude = find_by(detected, AgentKey::Claude, &DetectedAgent::agent);
    // An unknown sign-in is also unequal to true, so the sign-in card is offered unless Claude is
    // known to be signed in.
    return claude && (claude->can_connect || claude->connected) && claude->signed_in != true;
}

constexpr std::string_view close_card_id = "setup-close";

/// What the shortcut does, after the sentence on the edge tab, on the desktop at hand. As Settings,
/// it tells first why Pelko holds no keys, then what the desktop itself uses them for.
std::string shortcut_sentence(std::string_view shortcut, const State& setup) {
    // The result is glued straight onto "who needs you" in close_card_body, so each return value
    // brings its own leading punctuation. Without a shortcut that is just the full stop.
    if (shortcut.empty()) return ".";
    const std::string keys = shortcut_label(shortcut);
    const ShortcutReach reach = setup.shortcut_reach;
    const bool held = reach != ShortcutReach::Refused && reach != ShortcutReach::None;
    // The desktop's own use of the keys replaces the sentence about opening the top card, but only
    // where Pelko has some reach. For Refused the reason is told instead, and for None the text
    // ends at the full stop.
    if (held && setup.shortcut_desktop_use) return ". " + *setup.shortcut_desktop_use;
    switch (reach) {
        case ShortcutReach::Anywhere:
            return fmt::format(", and `{}` opens the top card from anywhere.", keys);
        case ShortcutReach::OnceAllowed:
            return fmt::format(
                ", and `{}` opens the top card from anywhere once your desktop allows it; the "
                "desktop may choose other keys, which Settings then shows.",
                keys);
        case ShortcutReach::OnceBound:
            return fmt::format(
                ". This desktop lets no app take a shortcut, so `{}` does nothing until you bind "
                "it in the desktop’s own settings to the command that Settings shows.",
                keys);
        case ShortcutReach::Refused:
            return fmt::format(
                ". Pelko could not take `{}`, so it does nothing yet; Settings says why, and there "
                "you can pick other keys.",
                keys);
        case ShortcutReach::None:
            break;
    }
    return ".";
}

std::string close_card_body(const Settings& settings, const State& setup) {
    const std::string_view place = setup.tray_shown ? "the tray" : "its window";
    // Trimming makes a shortcut of nothing but spaces count as none.
    return fmt::format("It lives in {}. A small tab on the screen edge shows who needs you{}",
                       place, shortcut_sentence(text::trim(settings.shortcut), setup));
}

Card close_card(const Settings& settings, const State& setup, Timestamp now) {
    auto card = setup_style_card(std::string(close_card_id), now, "Keep Pelko close",
                                 close_card_body(settings, setup), "Continue");
    // The ids are what answer_close_card looks for, and it reads a missing id as off, so renaming
    // one only here would switch that setting off with every answer. The login box starts ticked
    // whatever the settings say, while the edge tab box shows the current setting.
    card.options = {{.id = "launchAtLogin", .label = "Open Pelko when I log in", .suggested = true},
                    {.id = "edgeTab",
                     .label = "Show the tab on the screen edge",
                     .suggested = settings.edge_tab}};
    card.multi = true;
    return card;
}

// Collects the cards in the order in which the user meets them. Phone leaves out the notification
// and closing cards, Computer leaves out the pairing card, and Both can have them all. The series
// may be empty: for Phone with remote access on, no agent to connect and Claude signed in, no card
// is added.
std::vector<Card> setup_series(const CoreConfig& config, std::span<const DetectedAgent> detected,
                               const Settings& settings, const State& setup,
                               Destination destination, bool remote_on, Timestamp now) {
    std::vector<Card> series;
    if (auto connect = connect_card(config, detected, now)) series.push_back(*std::move(connect));
    if (wants_claude_sign_in(detected)) {
        series.push_back(setup_style_card(
            "setup-claude-summaries", now, "Sign in for summaries",
            "Pelko puts a short summary and ready-made answers on each Claude card. It writes them "
            "with Haiku through Claude's command-line tool, which has its own sign-in, separate "
            "from the desktop app. Same plan, no extra cost.",
            "Sign in to Claude"));
    }
    if (destination != Destination::Phone && setup.notifier_present) {
        series.push_back(setup_style_card("setup-notify", now,
                                          "Get a nudge when an agent needs you",
                                          "Only for a permission or a question. Never for finished "
                                          "work, and not while you're already in that agent's "
                                          "window.",
                                          "Turn on notifications"));
    }
    if (destination != Destination::Phone) series.push_back(close_card(settings, setup, now));
    if (destination != Destination::Computer && !remote_on) {
        series.push_back(setup_style_card("setup-phone", now, "Answer from your phone",
                                          "Cards follow you to your phone, sealed end to end. "
                                          "Allow, deny or reply right from the notification.",
                                          "Pair a phone"));
    }
    return series;
}

std::string shortcut_part(std::string_view part) {
    struct Name {
        std::string_view part, shown;
    };
    static constexpr Name names[] = {
        {"Control", "Ctrl"},   {"Escape", "Esc"},     {"ArrowUp", "Up"},
        {"ArrowDown", "Down"}, {"ArrowLeft", "Left"}, {"ArrowRight", "Right"},
    };
    // Whole names are looked up first, then the prefixes are cut: "ArrowUp" gives "Up", "KeyK"
    // gives "K" and "Digit5" gives "5". A part that matches nothing, such as "Shift", is shown as
    // it is.
    if (const auto* name = find_by(names, part, &Name::part)) return std::string(name->shown);
    part = text::strip_prefix(part, "Key").value_or(part);
    return std::string(text::strip_prefix(part, "Digit").value_or(part));
}

}  // namespace

Card setup_style_card(std::string id, Timestamp created, std::string title, std::string body,
                      std::string primary_label) {
    // The Setup kind is what setup_card and set_shortcut_reach use to recognise these cards. The
    // creation time is rounded down to whole seconds before it is formatted.
    return {.id = std::move(id),
            .kind = CardKind::Setup,
            .created_at = rfc3339(std::chrono::floor<std::chrono::seconds>(created)),
            .title = std::move(title),
            .body = std::move(body),
            .primary = {.label = std::move(primary_label)}};
}

// These strings serve as option ids and as the tail of the "setup-agent-" card ids, so they must
// stay distinct and in step with agent_of. Grok leaves the switch and gets its value from the last
// line.
std::string_view agent_key_value(AgentKey agent) {
    switch (agent) {
        case AgentKey::Claude:
            return "claude";
        case AgentKey::Codex:
            return "codex";
        case AgentKey::Antigravity:
            return "antigravity";
        case AgentKey::Grok:
            break;
    }
    return "grok";
}

std::string shortcut_label(std::string_view shortcut) {
    std::vector<std::string> parts;
    // Each part is translated on its own and the plus signs are put back, so "Control+Shift+KeyK"
    // becomes "Ctrl+Shift+K".
    for (const auto part : text::split(shortcut, "+")) parts.push_back(shortcut_part(part));
    return text::join(parts, "+");
}

void set_tray_shown(Core& core, bool shown) {
    // Only stores the flag. The closing card's text picks it up the next time close_card_body
    // runs.
    core.lock()->setup->tray_shown = shown;
}

void set_notifier_present(Core& core, bool present) {
    core.lock()->setup->notifier_present = present;
}

void set_shortcut_reach(Core& core, ShortcutReach reach, std::optional<std::string> desktop_use) {
    auto state = core.lock();
    state->setup->shortcut_reach = reach;
    state->setup->shortcut_desktop_use = std::move(desktop_use);
    // Built after both fields are stored, since close_card_body reads them from the state.
    const std::string body = close_card_body(state->store.settings, *state->setup);
    bool changed = false;
    const auto say_anew = [&](Card& card) {
        // The held card can be any card, so kind and id are checked here as well as in the search
        // below. Equal text counts as no change, which spares a publish when nothing new is said.
        if (card.kind != CardKind::Setup || card.id != close_card_id || card.body == body) return;
        card.body = body;
        changed = true;
    };
    Store& store = state->store;
    // The closing card may be waiting in the deck or have been skipped; both places are reworded
    // so that neither shows an outdated shortcut.
    for (auto* cards : {&store.deck, &store.skipped}) {
        if (Card* card = find_by(*cards, close_card_id, &Card::id)) say_anew(*card);
    }
    // An answer to it that is taken back brings back the card as held.
    if (store.held) say_anew(store.held->card);
    if (changed) publish_core_change(core, state);
}

void setup_card(Core& core, Destination destination, bool remote_on) {
    // Detection waits on blocking work, so it comes before the lock. The caller must not hold the
    // lock either.
    const auto detected = detect_for_setup(core);

    auto state = core.lock();
    auto& setup = *state->setup;
    Store& store = state->store;
    // Tested only after detection, under the lock that also covers setting `offered`. Of two calls
    // that detect at the same time, the second finds the flag set and adds no second series.
    if (store.settings.setup_done || setup.offered) return;
    setup.offered = true;
    // A deck that already holds a set-up card gets no new series, yet the offer still counts as
    // made.
    if (!contains(store.deck, CardKind::Setup, &Card::kind)) {
        auto series = setup_series(core.config, detected, store.settings, setup, destination,
                                   remote_on, wall_now());
        for (Card& card : series) refresh_card_session_state(store, card);
        // Inserting the whole range at the beginning keeps the series in order, with its first
        // card at the very front and the older cards behind it.
        store.deck.insert(store.deck.begin(), std::move_iterator(series.begin()),
                          std::move_iterator(series.end()));
        post_setup_result_card(state, wall_now());
    }
    publish_core_change(core, state);
}

void core_begin_setup(Core& core) {
    // The lock is released at the end of this statement, before setup_card begins its detection.
    const bool remote_enabled = core.lock()->store.settings.remote_enabled;
    setup_card(core, Destination::Both, remote_enabled);
}

json::Form json_form(json::Tag<Destination>) {
    // The JSON words differ from the enum names: Computer is written as "mac" on every desktop, so
    // a reader has to match that word.
    return json::enumeration<Destination>({
        {Destination::Computer, "mac"},
        {Destination::Both, "both"},
        {Destination::Phone, "phone"},
    });
}

}  // namespace pelko::setup
