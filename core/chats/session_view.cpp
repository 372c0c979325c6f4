/*
 * Finds the summary of one chat, first in the store and then in the agents' files, and turns each
 * agent's kind of record into the common SessionSummary. The core lock is held for the store alone
 * and released before files are read. What the files cannot tell, such as pins, is added from the
 * store afterwards. Project labels come last, and only core_get_session adds them.
 */
#include "core/chats/session_view.h"

#include "base/text.h"
#include "core/agents/codex/threads.h"
#include "core/chats/chat_files.h"
#include "core/projects/folder_key.h"
#include "core/projects/project_labeler.h"
#include "core/sessions/runtime.h"
#include "core/store/sessions.h"
#include "core/store/views.h"

namespace pelko::chats {
namespace {

std::optional<SessionSummary> summary_in_store(const Store& store, std::string_view chat_id) {
    // An archived summary wins over a live record of the same id. A hidden record counts as not
    // found, which sends chat_session_view on to the files.
    if (const auto* archived = store.archived.find(chat_id)) return *archived;
    const auto* record = store.sessions.find(chat_id);
    if (!record || is_hidden(store, *record)) return std::nullopt;
    return live_summary(session_view(store, *record));
}

std::optional<SessionSummary> stored_conversation(const CoreConfig& config,
                                                  std::string_view chat_id) {
    using namespace antigravity_files;
    if (!config.follows_antigravity_editor() || is_agy_cli_id(chat_id)) return std::nullopt;
    const auto found =
        find_antigravity_conversation(config.gemini_home, chat_id, all_conversations);
    if (!found || found->archived_after_last_input()) return std::nullopt;
    return conversation_summary(config, *found);
}

std::optional<SessionSummary> summary_on_disk(Core& core, std::string_view chat_id) {
    const auto file = chat_thread_path(core, chat_id);
    // A chat for which no file was found is still sought among the Antigravity conversations,
    // which have their own look-up.
    if (!file || file->agent == AgentKind::Antigravity)
        return stored_conversation(core.config, chat_id);
    if (file->agent == AgentKind::Codex) {
        // An absent thread passes through `transform` as an absent summary.
        return codex::find_codex_thread(core, chat_id).transform(codex_thread_summary);
    }
    const auto transcript = core.sessions->catalog.session_transcript_scan(file->path);
    if (!transcript) return std::nullopt;
    auto summary = transcript_summary(*transcript);
    summary.id = chat_id;  // A sub-agent's file goes by another name.
    return summary;
}

}  // namespace

std::optional<SessionSummary> core_get_session(Core& core, std::string_view chat_id) {
    auto summary = chat_session_view(core, chat_id);
    // The local pointer keeps the index alive while the labeler uses it without the lock, even if
    // a refresh replaces it in the store.
    const auto index = core.lock()->store.project_index;
    // A live summary already has the project fields of its session, so only the others are
    // labelled here.
    if (summary && !summary->live) projects::ProjectLabeler(index.get()).label(*summary);
    return summary;
}

std::optional<SessionSummary> chat_session_view(Core& core, std::string_view chat_id) {
    // Asked before any look-up, so a chat that may not be viewed gives the same empty answer as an
    // unknown one.
    if (!chat_view_allowed(core, chat_id)) return std::nullopt;
    // The summary is copied out and the temporary lock ends with this initialization, before the
    // files are read.
    if (auto summary = summary_in_store(core.lock()->store, chat_id)) return summary;
    auto summary = summary_on_disk(core, chat_id);
    if (summary) {
        const auto state = core.lock();
        summary->pinned = state->store.pins.contains(chat_id);
        summary->started_by = session_started_by(state->store, chat_id);
    }
    return summary;
}

// The record's folder is preferred, even when the record is hidden. Without a record, or with an
// empty folder in it, the agents' files are asked, and the result is empty if they do not know the
// chat either.
std::string chat_working_folder(Core& core, std::string_view chat_id) {
    auto state = core.lock();
    const auto* record = state->store.sessions.find(chat_id);
    if (record && !record->session.cwd.empty()) return record->session.cwd;
    state.unlock();

    const auto summary = summary_on_disk(core, chat_id);
    return summary ? summary->cwd : "";
}

// An untitled session takes its project's name as title, and one without a last activity takes its
// start time. Setting `live` is what makes core_get_session leave the project fields alone.
SessionSummary live_summary(const Session& session) {
    return {.id = session.id,
            .agent = session.agent,
            .project = session.project,
            .project_root = session.project_root,
            .worktree = session.worktree,
            .project_native = session.project_native,
            .cwd = session.cwd,
            .title = text::non_empty(session.title).value_or(session.project),
            .state = session.state,
            .last_active = session.last_active.value_or(session.since),
            .live = true,
            .pinned = session.pinned,
            .started_by = session.started_by,
            .routine = session.routine};
}

// The project is provisional, the last part of the folder: "/work/app" gives "app". State and
// `live` keep their defaults, since a transcript does not show whether its session runs.
SessionSummary transcript_summary(const claude_files::CatalogEntry& transcript) {
    return {.id = transcript.id,
            .agent = AgentKind::Claude,
            .project = std::string(projects::last_path_component(transcript.cwd)),
            .cwd = transcript.cwd,
            .title = transcript.title,
            .last_active = transcript.last_active};
}

// A conversation without a folder gets the user's home as its folder. One without a modification
// time counts as active now, which sorts it among the newest of its rank.
SessionSummary conversation_summary(const CoreConfig& config,
                                    const antigravity_files::Conversation& conversation) {
    SessionSummary summary{
        .id = conversation.id,
        .agent = AgentKind::Antigravity,
        .project = std::string(projects::last_path_component(conversation.folder.value_or(""))),
        .cwd = text::non_empty(conversation.folder).value_or(config.user_home),
        .title = conversation.title.empty() ? "Antigravity" : conversation.title,
        .state = conversation.running ? SessionState::Working : SessionState::Idle,
        .last_active = rfc3339_ms(conversation.last_modified.value_or(wall_now()))};
    // An empty root keeps a conversation that spans several folders out of any one's project.
    if (conversation.several_folders) summary.project_root = "";
    return summary;
}

// The id is that of the chat in the listing, not one taken from the thread, since the store keeps
// chat ids and Codex thread ids as separate things.
SessionSummary codex_thread_summary(const codex::ListedThread& listed) {
    const auto& thread = listed.thread;
    return {.id = listed.chat_id,
            .agent = AgentKind::Codex,
            .project = std::string(projects::last_path_component(thread.cwd)),
            .cwd = thread.cwd,
            .title = thread.title.empty() ? "Untitled chat" : thread.title,
            .state = listed.state(),
            .last_active = thread.updated_at};
}

}  // namespace pelko::chats
