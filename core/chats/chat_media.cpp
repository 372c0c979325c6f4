/*
 * Finds the files that a chat's messages name and opens them by id. A page of the thread is read
 * first, then the agent's items on it get their files through the media index that the core holds.
 * Opening goes through that same index, with the agent's search path looked up again for each
 * request.
 */
#include "core/chats/chat_media.h"

#include "core/agents/codex/threads.h"
#include "core/chats/chat_files.h"
#include "core/chats/session_view.h"
#include "core/chats/thread_view.h"
#include "core/media/runtime.h"
#include "core/state/search_path.h"

namespace pelko::chats {

ThreadPage session_media_items(Core& core, std::string_view chat_id,
                               std::optional<std::string_view> before, size_t limit) {
    auto page = chat_thread_page(core, chat_id, before, limit);
    // A page without an agent item goes back as it was read, which spares the lookups below.
    if (!contains(page.items, ThreadRole::Agent, &ThreadItem::role)) return page;

    media::MessageOrigin origin{.working_folder = chat_working_folder(core, chat_id),
                                .tool_path = agent_search_path(core)};
    // The thread is looked up only if some text on the page has the marker, since only then can it
    // matter.
    if (std::ranges::any_of(page.items, media::has_visualize_marker, &ThreadItem::text)) {
        origin.codex_thread = codex_thread_of(core, chat_id);
    }
    for (ThreadItem& item : page.items) {
        if (item.role == ThreadRole::Agent) attach_item_files(core.media->index, origin, item);
    }
    return page;
}

Result<media::OpenedMedia> media_index_lookup(Core& core, std::string_view file_id) {
    return core.media->index.open(file_id, agent_search_path(core));
}

Result<media::OpenedMedia> core_open_reply_image(Core& core, std::string_view file_id,
                                                 std::string_view version) {
    auto opened = TRY(media_index_lookup(core, file_id));
    if (opened.kind != FileKind::Image || opened.version != version) {
        return fail("This image has changed.");
    }
    return opened;
}

std::optional<media::CodexThread> codex_thread_of(Core& core, std::string_view chat_id) {
    // A chat that fails this test can still have a history file of Codex, so the file's agent
    // decides second.
    if (!codex::is_codex_chat(core.lock(), chat_id)) {
        const auto history = chat_thread_path(core, chat_id);
        if (!history || history->agent != AgentKind::Codex) return std::nullopt;
    }
    return media::CodexThread{core.config.codex_home, codex::thread_id_of(core.lock(), chat_id)};
}

}  // namespace pelko::chats
