/*
 * Connects the chosen agents and turns the outcomes into set-up state, a finished flag or a result
 * card. The connecting is done without the core lock. The outcomes are then recorded under it, the
 * run is counted out, and only after that is the card considered, since a run still counted would
 * hold it back. Errors are put into the user's words as they are recorded, so the card only joins
 * texts that are ready.
 */
#include "core/setup/run.h"

#include "base/text.h"
#include "base/utility.h"
#include "core/deck/cards.h"
#include "core/setup/cards.h"
#include "core/setup/connect.h"
#include "core/store/sessions.h"

namespace pelko::setup {
namespace {

/// Matches an error that holds one of the fragments, and `as_well` too when it is given.
struct Translation {
    // In lower case, since `setup_error_text` lowers the error before it compares.
    std::vector<std::string_view> fragments;
    std::string_view text;
    std::string_view as_well = {};

    // An empty `as_well` restricts nothing, as every string contains the empty one.
    bool matches(std::string_view error) const {
        return error.contains(as_well) && std::ranges::any_of(fragments, [&](auto fragment) {
                   return error.contains(fragment);
               });
    }
};

// The first match wins, so the order within a table matters: for Codex, "hooks.json does not
// parse" is tried before the broader entry that needs "hooks.json" and "not a" anywhere in the
// error. The tables are static, so the reference stays valid.
const std::vector<Translation>& translations(AgentKind agent) {
    static const std::vector<Translation> claude = {
        {{"not valid json"},
         "Claude Code's settings file is not valid JSON, so Pelko left it alone."},
        {{"not a json object"},
         "Claude Code's settings file is not a valid JSON object, so Pelko left it alone."},
        {{"could not read"}, "Could not read Claude Code's settings file."},
        {{"could not write", "could not replace", "could not create"},
         "Could not update Claude Code's settings file."},
    };
    static const std::vector<Translation> codex = {
        {{"hooks.json does not parse"},
         "Codex's hooks file is not valid JSON, so Pelko left it alone."},
        {{"hooks.json"},
         "Codex's hooks file has an unexpected format, so Pelko left it alone.",
         "not a"},
        {{"config.toml does not parse"},
         "Codex's config.toml is not valid TOML, so Pelko left it alone."},
        {{"already has a hook trust entry"},
         "Codex's config.toml already has a hook trust entry Pelko needs, so Pelko left it "
         "alone."},
        {{"could not read"}, "Could not read Codex's settings files."},
        {{"could not write", "could not back up"}, "Could not update Codex's settings files."},
    };
    static const std::vector<Translation> antigravity = {
        {{"not set up"}, "Antigravity is not set up on this computer yet."},
        // The plug-in's folder, and a file in it, that Pelko did not make.
        {{"exists and is not pelko", "already exists and pelko did not make it"},
         "Antigravity already has a Pelko plugin folder that Pelko did not create, so it left it "
         "alone."},
    };
    switch (agent) {
        case AgentKind::Claude:
            return claude;
        case AgentKind::Codex:
            return codex;
        case AgentKind::Antigravity:
            break;
    }
    return antigravity;
}

// The result is a view into `error`, to be used while that lives. Full stops at the end go because
// the caller puts the text in brackets and adds its own.
std::string_view fallback_text(std::string_view error) {
    auto text = text::trim(error);
    while (text.ends_with('.')) text.remove_suffix(1);
    return text;
}

// Skipped cards and the held one count as well as those in the deck, so a set-up card that was put
// aside still delays the result. The held one is told by the start of its id, not by its kind.
bool holds_setup_card(const Store& store) {
    const auto is_setup = [](const Card& card) { return card.kind == CardKind::Setup; };
    return std::ranges::any_of(store.deck, is_setup) ||
           std::ranges::any_of(store.skipped, is_setup) ||
           (store.held && store.held->card.id.starts_with("setup-"));
}

std::string issues(size_t count) {
    return count == 1 ? "one issue" : fmt::format("{} issues", count);
}

}  // namespace

void connect_hooks_task(Core& core, std::span<const AgentKind> agents) {
    const auto connections = connect_selected_agents(core, agents);

    auto state = core.lock();
    auto& setup = *state->setup;
    for (const auto& [agent, outcome] : connections) {
        if (!outcome) {
            setup.problems.push_back({agent, setup_error_text(agent, outcome.error().message)});
        } else if (!contains(setup.connected, agent)) {
            setup.connected.push_back(agent);
        }
    }
    // The count is unsigned: taking one from zero would wrap round to a huge number of runs, and
    // the result card would never come.
    if (setup.runs_in_flight > 0) --setup.runs_in_flight;
    post_setup_result_card(state, wall_now());
    publish_core_change(core, state);
}

// An error that no entry matches is quoted with its own capitals, since only the copy is lowered:
// "Disk full." for Codex gives "Could not connect Codex (Disk full)."
std::string setup_error_text(AgentKind agent, std::string_view error) {
    const auto lower = text::ascii_lower(error);
    for (const auto& translation : translations(agent)) {
        if (translation.matches(lower)) return std::string(translation.text);
    }
    return fmt::format("Could not connect {} ({}).", agent_name(agent), fallback_text(error));
}

// With problems this takes two calls. The first posts the card and leaves set-up unfinished; a
// later one, once no set-up card is left, finds `result_posted` and marks set-up done in spite of
// the problems. A run of Pelko that has not offered the cards leaves `setup_done` as it is.
void post_setup_result_card(CoreState& state, Timestamp now) {
    Store& store = state.store;
    auto& setup = *state.setup;
    if (store.settings.setup_done || !setup.offered) return;
    if (holds_setup_card(store) || setup.runs_in_flight > 0) return;

    const bool all_went_well = setup.problems.empty() && !setup.open_at_login_problem;
    if (all_went_well || setup.result_posted) {
        store.settings.setup_done = true;
        return;
    }
    setup.result_posted = true;
    Card card = setup_result_text(setup, now);
    refresh_card_session_state(store, card);
    deck::push_card_front(store, std::move(card));
}

Card setup_result_text(const State& setup, Timestamp now) {
    // The login item counts as one issue beside those of the agents: two failed agents and a login
    // problem make 3, so with Codex connected the title is "Connected Codex, with 3 issues".
    const size_t count = setup.problems.size() + (setup.open_at_login_problem ? 1 : 0);
    const std::string_view login_change =
        setup.open_at_login ? "turn on Open at login" : "turn off Open at login";
    const auto names = agent_names(setup.connected);

    std::string title;
    if (!setup.connected.empty()) {
        title = fmt::format("Connected {}, with {}", names, issues(count));
    } else if (setup.problems.size() == 1) {
        title = fmt::format("Could not connect {}", agent_name(setup.problems.front().agent));
        if (setup.open_at_login_problem) title += fmt::format(" or {}", login_change);
    } else if (!setup.problems.empty()) {
        title = "Could not connect your agents";
        if (setup.open_at_login_problem) title += fmt::format(" or {}", login_change);
    } else {
        // No agent connected and none failed, so only the login item is left to name.
        // `post_setup_result_card` calls with at least one problem and so does not get the general
        // title.
        title = setup.open_at_login_problem ? fmt::format("Could not {}", login_change)
                                            : "Setup could not finish";
    }

    std::vector<std::string> lines;
    if (!setup.connected.empty()) lines.push_back(fmt::format("Connected {}.", names));
    for (const auto& problem : setup.problems) lines.push_back(problem.text);
    if (setup.open_at_login_problem) lines.push_back(*setup.open_at_login_problem);

    auto card =
        setup_style_card("setup-result", now, std::move(title), text::join(lines, "\n"), "Done");
    card.pelko_note = "You can try again in Settings.";
    return card;
}

std::string agent_names(std::span<const AgentKind> agents) {
    std::vector<std::string_view> names;
    for (const auto agent : agents) names.push_back(agent_name(agent));
    // An empty list has to return here, since `names.size() - 1` would wrap round below.
    if (names.size() <= 1) return text::join(names, "");
    const auto all_but_last = std::span(names).first(names.size() - 1);
    return fmt::format("{} and {}", text::join(all_but_last, ", "), names.back());
}

}  // namespace pelko::setup
