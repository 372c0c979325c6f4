/*
 * Registers the commands that list, search, read and edit chats and projects, in four groups.
 * Apart from sessions_loading and agent_usage, the handlers do their core work inside
 * run_blocking. The inner lambdas refer to the handler's parameters, so the work must be over
 * before the handler returns. Defaults for missing limits are filled in here, not in the core.
 */
#include "app/commands/families.h"
#include "core/chats/archive.h"
#include "core/chats/chat_list.h"
#include "core/chats/completions.h"
#include "core/chats/links.h"
#include "core/chats/project_views.h"
#include "core/chats/session_view.h"
#include "core/chats/thread_view.h"
#include "core/usage/usage.h"

namespace pelko::commands {
namespace {

using namespace chats;
using Text = std::string;
using OptionalText = std::optional<std::string>;
using OptionalCount = std::optional<std::uint64_t>;

void add_list_commands(Dispatcher& commands, Core& core) {
    commands.add(
        "search_sessions",
        [&core](Text query, OptionalCount limit) {
            return run_blocking([&] {
                // A missing limit becomes the default; a given one, even 0, is passed on as it is.
                return core_search_sessions(core, query, limit.value_or(default_search_limit));
            });
        },
        "query", "limit");
    commands.add(
        "search_archived",
        [&core](Text query, std::uint64_t limit) {
            // The page cannot choose the third argument, which stays 0. The limit is required here
            // because its type is not optional, unlike in search_sessions.
            return run_blocking([&] { return core_search_archived(core, query, 0, limit); });
        },
        "query", "limit");
    // Called directly, without run_blocking.
    commands.add("sessions_loading", [&core] { return sessions_loading(core); });
    commands.add(
        "get_session",
        [&core](Text id) { return run_blocking([&] { return core_get_session(core, id); }); },
        "sessionId");
    // Keys and parameter names differ: `card` arrives as `expectedCard`. Both it and `undoId` may
    // be missing and then reach the core as empty optionals.
    commands.add(
        "set_archived",
        [&core](Text id, bool archived, std::optional<ArchiveCard> card, OptionalText undo_id) {
            return run_blocking(
                [&] { return core_set_archived(core, id, archived, card, undo_id); });
        },
        "sessionId", "archived", "expectedCard", "undoId");
    commands.add_change(
        "set_pinned",
        [&core](Text id, bool pinned) { run_blocking([&] { core_set_pinned(core, id, pinned); }); },
        "sessionId", "pinned");
}

void add_thread_commands(Dispatcher& commands, Core& core) {
    commands.add(
        "get_thread",
        [&core](Text id, OptionalText before, OptionalCount limit, OptionalText version) {
            // Only the chat and the page size belong to the view; `before` and `version` go beside
            // it, empty when the page leaves them out. The view lives in the handler's frame,
            // which the blocking work refers to.
            const ThreadView view{.chat_id = id, .limit = limit.value_or(default_page_items)};
            return run_blocking([&] { return core_get_thread(core, view, before, version); });
        },
        "sessionId", "before", "limit", "ifVersion");
    commands.add(
        "preview_thread",
        [&core](Text id) {
            // The continuation marker is fixed here, not chosen by the page.
            return run_blocking(
                [&] { return thread_preview_page(core, id, chats::local_continuation_marker); });
        },
        "sessionId");
    commands.add(
        "completions",
        [&core](Text id, Text token) {
            return run_blocking([&] { return session_completions(core, id, token); });
        },
        "sessionId", "token");
}

// The first two commands name a link by its id, within a chat or a card; the third receives the
// URL itself together with a card id.
void add_link_commands(Dispatcher& commands, Core& core) {
    commands.add(
        "open_session_link",
        [&core](Text id, Text link_id) {
            return run_blocking([&] { return core_open_session_link(core, id, link_id); });
        },
        "sessionId", "linkId");
    commands.add_change(
        "open_link",
        [&core](Text card_id, Text link_id) {
            return run_blocking([&] { return core_open_link(core, card_id, link_id); });
        },
        "cardId", "linkId");
    commands.add_change(
        "open_card_url",
        [&core](Text card_id, Text url) {
            return run_blocking([&] { return open_card_url(core, card_id, url); });
        },
        "cardId", "url");
}

void add_project_commands(Dispatcher& commands, Core& core) {
    // The whole query is one JSON value under the key `request`, so a new field in ProjectQuery
    // needs no change to the key list here.
    commands.add(
        "project_snapshot",
        [&core](ProjectQuery query) {
            return run_blocking([&] { return core_project_snapshot(core, query); });
        },
        "request");
    commands.add(
        "edit_project",
        [&core](ProjectEdit edit) {
            return run_blocking([&] { return core_edit_project(core, edit); });
        },
        "edit");
    // The preferred folder may be missing; the core then gets an empty optional.
    commands.add(
        "recent_folders",
        [&core](OptionalText preferred) {
            return run_blocking([&] { return core_recent_folders(core, preferred); });
        },
        "preferred");
    commands.add("agent_usage", [&core] { return usage::agent_usage_snapshot(core); });
}

}  // namespace

void add_chat_commands(Dispatcher& commands, Core& core) {
    add_list_commands(commands, core);
    add_thread_commands(commands, core);
    add_link_commands(commands, core);
    add_project_commands(commands, core);
}

}  // namespace pelko::commands
