/*
 * Serves a chat's history from the items in memory first and from the agent's file beyond them.
 * `live_items` holds the newest items, and `disk_cursors` the place in the file where older ones
 * go on. `refresh_watched_thread` runs before either is used and drops or rebuilds the items when
 * the file has moved on since `live_items_as_of`. Files are read without the core lock, so code
 * that writes a page back to memory checks its grounds again after the read.
 */
#include "core/chats/thread_view.h"

#include "base/files.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/antigravity/history.h"
#include "core/agent_files/claude/transcript_line.h"
#include "core/agent_files/thread_items.h"
#include "core/agents/antigravity/cli/thread.h"
#include "core/agents/codex/runtime.h"
#include "core/chats/chat_files.h"
#include "core/chats/links.h"
#include "core/chats/page_budget.h"
#include "core/chats/runtime.h"
#include "core/sessions/runtime.h"
#include "core/sessions/state.h"

namespace pelko::chats {
namespace {

/// Begins a cursor that points into the file although the chat has items in memory.
constexpr std::string_view disk_prefix = "disk:";
/// An agent still writes its last lines for a moment after Pelko saw its turn end.
constexpr auto file_settle_time = 2s;
constexpr size_t preview_items = 12;
constexpr size_t preview_bytes = 24'000;

std::optional<std::string> disk_cursor(const std::optional<std::string>& cursor) {
    return cursor.transform([](const auto& text) { return std::string(disk_prefix) + text; });
}

ThreadPage build_thread_history(Core& core, const HistoryFile& file,
                                std::optional<std::string_view> before, size_t limit) {
    if (file.agent == AgentKind::Codex) return core.codex->histories.page(file.path, before, limit);
    if (file.agent == AgentKind::Antigravity) {
        return antigravity_files::antigravity_history_page(file.path, before, limit);
    }
    return core.sessions->transcripts.page(file.path, before, limit);
}

/// Whether the item is Pelko's own and still has something to say beside the fresh ones.
bool outlasts_reread(const ThreadItem& item, const std::vector<ThreadItem>& fresh) {
    // `fresh` must hold at least one item. An item older than its first is dropped, and so is one
    // with an unreadable time while that first time is readable, since an empty optional compares
    // as less.
    const auto time = parse_rfc3339(item.at);
    if (time < parse_rfc3339(fresh.front().at)) return false;
    if (item.role != ThreadRole::Activity) return item.role == ThreadRole::Queued;
    // "Delivery unconfirmed: run it" from 10:00 goes once the file has a user's "run it" from
    // 10:00 or later. The same words from 9:59 are an earlier message and leave the note standing.
    if (const auto note = text::strip_prefix(item.text, "Delivery unconfirmed: ")) {
        return std::ranges::none_of(fresh, [&](const ThreadItem& said) {
            return said.role == ThreadRole::User && said.text == *note &&
                   parse_rfc3339(said.at) >= time;
        });
    }
    return item.text == "Stopped" || item.text.starts_with("Not sent: ") ||
           item.text == agent_files::codex_signed_out_line;
}

std::vector<ThreadItem> merge_live_items(std::vector<ThreadItem> fresh,
                                         std::vector<ThreadItem> old) {
    std::erase_if(old, [&](const ThreadItem& item) { return !outlasts_reread(item, fresh); });
    for (auto& item : old) {
        // Goes in before the first item that is strictly later, so at equal times the reread item
        // comes first. With 9:50 and 10:02 reread, an own item from 10:00 lands between them and
        // one from 10:05 at the end.
        const auto later = std::ranges::find_if(fresh, [&](const ThreadItem& other) {
            return parse_rfc3339(other.at) > parse_rfc3339(item.at);
        });
        fresh.insert(later, std::move(item));
    }
    return fresh;
}

/// Since when the items in memory stand for a file that somebody else may add to.
std::optional<Timestamp> watched_since(const CoreState& state, std::string_view chat_id) {
    const auto* record = state.store.sessions.find(chat_id);
    const auto* time = lookup(state.chats.live_items_as_of, chat_id);
    return time && !(record && record->app_driven) ? std::optional(*time) : std::nullopt;
}

void keep_in_memory(CoreState& state, std::string_view chat_id, ThreadPage page) {
    const std::string id(chat_id);
    state.chats.live_items[id] = std::move(page.items);
    // Erased first, because a page without `before` must not inherit the cursor of the items it
    // replaces.
    state.chats.disk_cursors.erase(id);
    if (page.before) state.chats.disk_cursors[id] = *page.before;
}

/// Once the chat has gone on elsewhere, its file knows better than the items in memory.
void refresh_watched_thread(Core& core, std::string_view chat_id) {
    const auto since = watched_since(core.lock(), chat_id);
    const auto file = since ? chat_thread_path(core, chat_id) : std::nullopt;
    if (!file) return;
    const auto status = files::status(file->path);
    // With items as of 12:00:00, a file changed at 12:00:02 still counts as settling, and one
    // changed at 12:00:03 makes them outdated.
    if (!status || status->modified <= *since + file_settle_time) return;

    // Notes for Pelko's own Codex chats may still be on their way, and must stay in view.
    const bool keeps_own_items = core.lock()->owned.codex.contains(chat_id);
    auto page = keeps_own_items
                    ? build_thread_history(core, *file, std::nullopt, default_page_items)
                    : ThreadPage{};
    const auto state = core.lock();
    // If another thread has refreshed the items during the read, or the chat has become app
    // driven, this page is outdated and is dropped.
    if (watched_since(state, chat_id) != since) return;
    if (!keeps_own_items) {
        state->chats.forget_live_items(chat_id);
    } else if (!page.items.empty()) {
        const std::string id(chat_id);
        page.items = merge_live_items(std::move(page.items), state->chats.live_items[id]);
        keep_in_memory(state, chat_id, std::move(page));
        state->chats.live_items_as_of[id] = status->modified;
    }
}

}  // namespace

ThreadPage core_get_thread(Core& core, const ThreadView& view,
                           std::optional<std::string_view> before,
                           std::optional<std::string_view> known_version) {
    auto page = chat_thread_page(core, view.chat_id, before, view.limit);
    if (before || !known_version) return page;
    return core.chats->thread_versions.thread_sync_snapshot(view, std::move(page), *known_version);
}

ThreadPage chat_thread_page(Core& core, std::string_view chat_id,
                            std::optional<std::string_view> before, size_t limit) {
    if (!chat_view_allowed(core, chat_id)) return {};
    auto page = allowed_thread_window(core, chat_id, before, limit);
    if (!before) page.links = offer_page_links(core, chat_id, page.items);
    return page;
}

ThreadPage allowed_thread_window(Core& core, std::string_view chat_id,
                                 std::optional<std::string_view> before, size_t limit) {
    if (!chat_view_allowed(core, chat_id)) return {};
    limit = std::max<size_t>(limit, 1);
    refresh_watched_thread(core, chat_id);

    auto state = core.lock();
    const auto* live = lookup(state->chats.live_items, chat_id);
    const bool in_memory = live && !live->empty();
    std::optional<std::string> file_cursor(before);
    // A cursor is the id of an item in memory or a place in the file. When it names the oldest
    // item in memory and the file has more, the request goes on in the file at the stored cursor.
    if (in_memory && (!before || contains(*live, *before, &ThreadItem::id))) {
        const auto* older = lookup(state->chats.disk_cursors, chat_id);
        if (!older || before != live->front().id) {
            auto page = agent_files::thread_page_bounds(*live, before, limit);
            // The page reached the oldest item in memory, but the file has more. The prefix keeps
            // the cursor from matching an item's id, and the cursor still works once the items in
            // memory are forgotten.
            if (!page.before && older) page.before = disk_cursor(*older);
            return page;
        }
        file_cursor = *older;
    } else if (before && before->starts_with(disk_prefix)) {
        file_cursor = before->substr(disk_prefix.size());
    }
    // `chat_thread_items` takes the lock itself. `live` and `older` point into the state and must
    // not be used from here on, which is why the cursor was copied.
    state.unlock();

    auto page = chat_thread_items(core, chat_id, file_cursor, limit);
    if (in_memory) page.before = disk_cursor(page.before);
    return page;
}

ThreadPage thread_preview_page(Core& core, std::string_view chat_id, std::string_view marker) {
    auto page = allowed_thread_window(core, chat_id, std::nullopt, preview_items);
    // Holds the page to its last 12 items even where it came back longer than the limit asked for.
    if (page.items.size() > preview_items) {
        page.items.erase(page.items.begin(), page.items.end() - preview_items);
    }
    // A preview leads to no older page: the phone opens the chat for that.
    page.before.reset();
    for (auto& item : page.items) item.files.reset();
    if (!shorten_thread_text(page, preview_bytes, marker)) return {};
    page.before.reset();
    return page;
}

ThreadPage chat_thread_items(Core& core, std::string_view chat_id,
                             std::optional<std::string_view> before, size_t limit) {
    if (is_agy_cli_id(chat_id)) {
        return agent_files::thread_page_bounds(antigravity::cli_thread_items(core, chat_id), before,
                                               limit);
    }
    const auto file = chat_thread_path(core, chat_id);
    if (!file) return {};
    if (file->agent == AgentKind::Claude) {
        // The hooks may know of calls that ended before the transcript does.
        std::vector<claude_files::CallResult> ended;
        if (const auto state = core.lock();
            const auto* calls = lookup(state->sessions->ended_calls, chat_id)) {
            ended = *calls;
        }
        return core.sessions->transcripts.page(file->path, before, limit, ended);
    }
    return build_thread_history(core, *file, before, limit);
}

bool chat_thread_refresh(Core& core, std::string_view chat_id) {
    // Such a chat is saved from memory, so only its turn may bring it there, and then whole.
    if (is_agy_cli_id(chat_id)) return false;
    refresh_watched_thread(core, chat_id);
    if (core.lock()->chats.live_items.contains(chat_id)) return false;
    auto page = chat_thread_items(core, chat_id, std::nullopt, default_page_items);
    const auto state = core.lock();
    // Another thread may have brought the items in during the read, with Pelko's own added since,
    // so they are not overwritten.
    if (state->chats.live_items.contains(chat_id)) return false;
    // An empty page is kept as an empty list. It counts as present for the checks above, but
    // `allowed_thread_window` goes on reading the file for it.
    keep_in_memory(state, chat_id, std::move(page));
    return true;
}

}  // namespace pelko::chats
