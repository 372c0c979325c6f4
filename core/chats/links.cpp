/*
 * Works out which links a chat or a card offers and opens the one that is asked for. For a chat,
 * `offer_page_links` stores the targets in the shared state and hands out only ids and labels;
 * `core_open_session_link` later finds the target by id and checks it again. For a card nothing is
 * stored, and the target is derived anew from a copy of the card. State is read under the lock
 * into local values, and file access and opening happen after its release.
 */
#include "core/chats/links.h"

#include "base/files.h"
#include "base/text.h"
#include "base/url.h"
#include "base/utility.h"
#include "core/agent_files/codex/rollout_facts.h"
#include "core/agents/antigravity/detection.h"
#include "core/agents/codex/app_link.h"
#include "core/agents/codex/program.h"
#include "core/chats/chat_files.h"
#include "core/chats/claude_hosts.h"
#include "core/chats/state.h"
#include "core/deck/finished_cards.h"
#include "core/messages/shown_links.h"
#include "core/sessions/claude_desktop.h"
#include "core/sessions/runtime.h"
#include "core/sessions/state.h"
#include "core/state/opener.h"
#include "core/store/cards.h"

namespace pelko::chats {
namespace {

using agent_files::AgentAppEntry;
using agent_files::is_id_token;

constexpr std::string_view agent_link_id = "agent";
constexpr std::string_view folder_link_id = "folder";

/// What decides a chat's links.
struct LinkedChat {
    std::string id;
    std::optional<AgentKind> agent;
    std::optional<std::string> folder;
    std::optional<AgentAppEntry> app;
    // When false, `learn_from_history` looks for the folder, and for an agent still unknown, in
    // the chat's history file.
    bool has_record = false;
    // Makes `page_links` leave out the application link. The link of a card does not depend on it.
    bool is_driven = false;
    bool has_own_thread = false;  ///< Pelko started the Codex thread, under another id.
    /// It runs in a terminal or in another application than Claude's.
    bool is_held_elsewhere = false;
};

std::optional<AgentKind> chat_agent_kind(const CoreState& state, std::string_view chat_id) {
    const Store& store = state.store;
    // The sources are asked in order and the first that knows the agent wins: the session record,
    // the chat's cards, then what is known of owned sessions.
    if (const auto* record = store.sessions.find(chat_id)) return record->session.agent;
    auto cards = cards_for_session(store, chat_id);
    // Put last, because only the first card is asked below; the held card thus decides only for a
    // chat without other cards.
    if (store.held && store.held->card.session_id == chat_id) cards.push_back(&store.held->card);
    if (!cards.empty() && cards.front()->agent) return cards.front()->agent;
    if (state.owned.codex_thread_ids.contains(chat_id)) return AgentKind::Codex;
    const auto* owned = state.owned.find(chat_id);
    return owned ? std::optional(owned->agent) : std::nullopt;
}

LinkedChat linked_chat(const CoreState& state, std::string_view chat_id) {
    LinkedChat chat{.id = std::string(chat_id),
                    .agent = chat_agent_kind(state, chat_id),
                    .has_own_thread = state.owned.codex_thread_ids.contains(chat_id)};
    if (const auto* record = state.store.sessions.find(chat_id)) {
        chat.has_record = true;
        // An empty folder becomes none, so later checks have a single case for "unknown".
        chat.folder = text::non_empty(record->session.cwd);
        chat.is_driven = record->app_driven;
    }
    const auto& live = *state.sessions;
    if (const auto* app = lookup(live.agent_apps, chat_id)) chat.app = *app;
    // A chat with a file state counts as held elsewhere unless it is a spare one. Without a file
    // state, only an application entry other than "Claude" makes it so.
    chat.is_held_elsewhere =
        (live.file_states.contains(chat_id) && !live.spare.contains(chat_id)) ||
        (chat.app && chat.app->app != "Claude");
    return chat;
}

/// A chat without a record is known by its history file alone.
void learn_from_history(Core& core, LinkedChat& chat) {
    const auto file = chat.has_record ? std::nullopt : chat_thread_path(core, chat.id);
    if (!file) return;
    // An agent that is already known stays. The folder below is read according to the file's own
    // agent, since that decides the file's format.
    chat.agent = chat.agent.value_or(file->agent);
    if (file->agent == AgentKind::Codex) {
        chat.folder = text::non_empty(codex_files::rollout_session_meta(file->path).cwd);
    } else if (file->agent == AgentKind::Claude) {
        const auto transcript = core.sessions->catalog.session_transcript_scan(file->path);
        if (transcript) chat.folder = text::non_empty(transcript->cwd);
    }
}

/// The chat as the Claude desktop application has it.
struct DesktopChat {
    // May be true without an entry. `agent_app_for` then offers no link at all instead of falling
    // back to a resume link.
    bool exists = false;
    std::optional<AgentAppEntry> entry;  ///< None while it cannot be opened.
};

DesktopChat claude_desktop_session_open(Core& core, std::string_view chat_id) {
    // The cache has to be refreshed before it is read, or a chat that the desktop application got
    // recently could be missed.
    sessions::refresh_desktop_sessions(core, sessions::desktop_sessions_max_age);
    const auto& cache = core.sessions->desktop_sessions;
    if (const auto chat = cache.best_desktop_session(chat_id)) {
        return {true, ClaudeDesktops().claude_desktop_open_target(*chat)};
    }
    // Resuming another account's archived chat would take it to the wrong application.
    return {std::ranges::any_of(cache.sessions_of(chat_id), [](const auto& chat) {
        return claude_files::is_custom_claude_folder(chat.folder.native());
    })};
}

std::optional<AgentAppEntry> agent_app_for(Core& core, const LinkedChat& chat) {
    // The order of the checks below is the order of preference: the Antigravity editor, the Claude
    // desktop's own chat, the application the chat was seen in, and last a link built from the
    // chat's id.
    if (is_agy_cli_id(chat.id)) return std::nullopt;
    if (chat.agent == AgentKind::Antigravity) {
        const auto editor = antigravity::antigravity_editor_target(core.config);
        if (!editor) return std::nullopt;
        return AgentAppEntry{
            .app = "Antigravity", .target = *editor, .label = deck::antigravity_link().label};
    }
    const Path& applications = core.config.applications;
    const bool has_claude_app =
        chat.agent == AgentKind::Claude && is_app_installed(applications, "Claude");
    // The desktop application is asked only about a chat that nothing else holds. If it knows the
    // chat, its answer is final, even when that is no link.
    if (has_claude_app && !chat.is_held_elsewhere) {
        if (auto desktop = claude_desktop_session_open(core, chat.id); desktop.exists) {
            return desktop.entry;
        }
    }
    if (chat.app) return chat.app;
    // The id is pasted into an address below, so one that is not a plain token gets no link.
    if (!is_id_token(chat.id, "-")) return std::nullopt;
    if (has_claude_app) return AgentAppEntry{"Claude", "claude://resume?session=" + chat.id};
    if (chat.agent == AgentKind::Codex && !chat.has_own_thread) {
        return codex::codex_app_link(core.config, chat.id);
    }
    return std::nullopt;
}

std::vector<LinkTarget> page_links(Core& core, std::string_view chat_id,
                                   std::span<const ThreadItem> items) {
    // The lock lasts only for this statement. `linked_chat` copies what is needed, because the
    // next steps read files.
    auto chat = linked_chat(core.lock(), chat_id);
    learn_from_history(core, chat);

    std::vector<LinkTarget> links;
    if (const auto app = chat.is_driven ? std::nullopt : agent_app_for(core, chat)) {
        links.push_back(
            {std::string(agent_link_id), app->label.value_or("Open in " + app->app), app->target});
    }
    if (chat.folder && files::is_folder(*chat.folder)) {
        links.push_back({std::string(folder_link_id), "Open the folder", *chat.folder});
    }
    // Only the newest message of the agent is searched for links; older ones on the page are
    // passed over.
    auto newest_first = items | std::views::reverse;
    if (const auto* message = find_by(newest_first, ThreadRole::Agent, &ThreadItem::role)) {
        std::ranges::move(message_links(message->text, chat.folder, core.config.user_home),
                          std::back_inserter(links));
    }
    return links;
}

bool may_be_opened(const std::string& target) {
    // The prefix covers "https" as well. Such a target must pass the same test that
    // `message_links` applies to the words of a message.
    if (target.starts_with("http")) return preview_link_target(target).has_value();
    // Targets were stored when the page was offered, so a file that has been deleted since is
    // turned down here.
    return target.starts_with("claude://") || target.starts_with("codex://threads/") ||
           target.starts_with("codex://automations/") || agent_files::parse_running_copy(target) ||
           agent_files::parse_application_target(target) ||
           (target.starts_with('/') && files::exists(target));
}

std::optional<std::string> chip_target(const Card& card, std::string_view chip_id) {
    // The id is compared whole, with its "chip:" in front, so the ids stored in the card carry
    // that prefix too.
    const auto* chip = card.chips ? find_by(*card.chips, chip_id, &Chip::id) : nullptr;
    if (!chip || !chip->target) return std::nullopt;
    const auto& target = *chip->target;
    // A path has to be an existing file; a folder does not count.
    const bool is_usable =
        is_web_url(target) || (target.starts_with('/') && files::is_file(target));
    return is_usable ? chip->target : std::nullopt;
}

std::optional<std::string> card_link_target(Core& core, const Card& card,
                                            std::string_view link_id) {
    if (link_id.starts_with("chip:")) return chip_target(card, link_id);
    // Knowing an id is not enough: the card itself must list it, and the card must belong to a
    // session.
    if (!card.session_id || !card.links || !contains(*card.links, link_id, &Link::id)) {
        return std::nullopt;
    }
    auto chat = linked_chat(core.lock(), *card.session_id);
    if (link_id == folder_link_id) return chat.folder;
    // Any id other than the two fixed ones carries its own target, which `message_link_target`
    // takes out and checks.
    if (link_id != agent_link_id) return message_link_target(link_id);
    // The card's agent only fills a gap; what the chat's state says comes first.
    if (!chat.agent) chat.agent = card.agent;
    return agent_app_for(core, chat).transform([](auto app) { return app.target; });
}

/// What opens the agent's own application, where it is installed.
std::optional<std::string> agent_app_target(const CoreConfig& config, AgentKind agent) {
    const Path& applications = config.applications;
    const auto bundle = [&](std::string_view name) -> std::optional<std::string> {
        auto path = applications / fmt::format("{}.app", name);
        return files::is_folder(path) ? std::optional(path.native()) : std::nullopt;
    };
    switch (agent) {
        case AgentKind::Claude:
            return bundle("Claude");
        case AgentKind::Codex:
            return codex::codex_desktop_app_path(applications).transform([](const Path& path) {
                return path.native();
            });
        case AgentKind::Antigravity:
            return antigravity::antigravity_editor_target(config);
    }
    std::unreachable();
}

std::optional<Card> copy_of_card(const Store& store, std::string_view card_id) {
    // `find_card` gives a pointer into the store, which may change once the caller's lock ends.
    // The copy can be used after that.
    const auto* card = find_card(store, card_id);
    return card ? std::optional(*card) : std::nullopt;
}

/// Opens what a link leads to, and says in the user's words why the desktop could not.
Result<void> open_link_target(Core& core, const std::string& target, std::string_view link_id) {
    const auto opened = with_opener(core, target);
    // The link's id only chooses the wording of the error.
    if (!opened && link_id == folder_link_id)
        return fail("The folder could not be opened: {}.", opened.error());
    if (!opened) return fail("That could not be opened: {}.", opened.error());
    return {};
}

}  // namespace

std::vector<Link> offer_page_links(Core& core, std::string_view chat_id,
                                   std::span<const ThreadItem> items) {
    // Runs before the lock below is taken, because it takes the lock itself and reads files.
    auto targets = page_links(core, chat_id, items);
    std::vector<Link> links;
    // Done while `targets` is still whole, as it is moved into the state further down.
    for (const auto& link : targets) links.push_back({link.id, link.label});

    const auto state = core.lock();
    auto& offered = state->chat_views->page_links;
    // `emplace` would leave an existing entry as it is, so the old one goes first. A page without
    // links leaves no entry, and ids offered earlier stop working.
    erase_id(offered, chat_id);
    if (!targets.empty()) offered.emplace(chat_id, std::move(targets));
    return links;
}

std::optional<std::string> chat_app_name(const CoreState& state, std::string_view chat_id) {
    const auto* app = lookup(state.sessions->agent_apps, chat_id);
    return app ? std::optional(app->app) : std::nullopt;
}

Result<void> core_open_session_link(Core& core, std::string_view chat_id,
                                    std::string_view link_id) {
    auto state = core.lock();
    const auto* offered = lookup(state->chat_views->page_links, chat_id);
    const auto* link = offered ? find_by(*offered, link_id, &LinkTarget::id) : nullptr;
    // A copy, since `link` points into the state and must not be used after the unlock. An id that
    // was not offered leaves the target empty.
    const std::string target = link ? link->target : "";
    state.unlock();

    if (!may_be_opened(target)) return fail("That link is not available.");
    return open_link_target(core, target, link_id);
}

Result<void> core_open_link(Core& core, std::string_view card_id, std::string_view link_id) {
    const auto card = copy_of_card(core.lock()->store, card_id);
    const auto target = card ? card_link_target(core, *card, link_id) : std::nullopt;
    return target ? open_link_target(core, *target, link_id) : Result<void>{};
}

Result<void> open_card_url(Core& core, std::string_view card_id, const std::string& url) {
    const auto card = copy_of_card(core.lock()->store, card_id);
    if (card && card->body && is_web_url(url) && messages::shows_link_to(*card->body, url)) {
        // The bare "url:" names no link; it only has to differ from the folder's id so that an
        // error gets the general wording.
        return open_link_target(core, url, "url:");
    }
    return {};
}

Result<void> core_open_agent_app(Core& core, AgentKind agent) {
    // Looking for the application reads files, so it is handed to `run_blocking`.
    const auto target = run_blocking([&] { return agent_app_target(core.config, agent); });
    if (!target) return fail("That app is not installed.");
    with_opener(core, target);
    return {};
}

}  // namespace pelko::chats
