#include "core/replies/claude_notes.h"

#include "base/utility.h"
#include "core/agents/claude/launch.h"
#include "core/agents/claude/own_processes.h"
#include "core/chats/chat_files.h"
#include "core/chats/thread_view.h"
#include "core/replies/send.h"
#include "core/sessions/claude_desktop.h"
#include "core/sessions/hook_chats.h"
#include "core/sessions/runtime.h"
#include "core/sessions/state.h"
#include "core/state/persist_queue.h"

namespace pelko::replies {
namespace {

/// The hooks take the card reply's entry over, under the lock that hands it to them.
Result<void> send_card_reply_by_hooks(CoreState& state, const SessionRecord& record, Note note,
                                      Timestamp now) {
    if (!note.card_reply) {
        return sessions::send_card_reply_by_hooks(state, record.id(), std::move(note.text), now);
    }
    return sessions::send_card_reply_by_hooks(
        state, record.id(), *note.card_reply,
        [id = *note.card_reply](CoreState& locked) { return let_go_of_card_reply(locked, id); },
        now);
}

Result<void> send_by_hooks(CoreState& state, SessionRecord& record, Note note) {
    const auto now = wall_now();
    TRY(note.answers_card
            ? send_card_reply_by_hooks(state, record, std::move(note), now)
            : sessions::send_note_by_hooks(state, record.id(), std::move(note.text), note.mode, now,
                                           std::move(note.follow_up_id)));
    record.dormant = false;
    return {};
}

/// Pelko's own chat goes on as it was started, and any other in the mode that it was last in.
claude::ClaudeLaunch resumption_of(const CoreState& state, const SessionRecord& record, Note note) {
    claude::ClaudeLaunch launch{.chat_id = record.id(),
                                .resumes = true,
                                .folder = record.session.cwd,
                                .message = std::move(note.text),
                                .follow_up_id = std::move(note.follow_up_id)};
    if (const auto* owned = lookup(state.owned.claude, record.id())) {
        launch.choice = {owned->model, owned->effort.and_then(parse_effort),
                         owned->permission_mode};
        launch.account_id = owned->claude_use;
        launch.remembers_options = true;
    } else if (const auto* hook = lookup(state.sessions->hooks, record.id())) {
        launch.choice.permission = hook->permission_mode;
    }
    return launch;
}

/// Fills in what only files can tell. True when that brought the chat's history into memory.
bool read_history(Core& core, claude::ClaudeLaunch& launch) {
    if (!launch.remembers_options && !launch.choice.permission) {
        launch.choice.permission = sessions::desktop_permission_mode(core, launch.chat_id);
    }
    if (const auto transcript = chats::chat_thread_path(core, launch.chat_id)) {
        launch.tasks = core.sessions->transcripts.tracker(transcript->path);
    }
    return chats::chat_thread_refresh(core, launch.chat_id);
}

Result<void> resume_session(Core& core, LockedState state, claude::ClaudeLaunch launch) {
    const auto chat_id = launch.chat_id;
    state->owned.starting.insert(chat_id);
    state.unlock();
    const Finally done_starting([&] { core.lock()->owned.starting.erase(chat_id); });

    const bool loaded_history = run_blocking([&] { return read_history(core, launch); });
    auto started = claude::spawn_claude_session(core, std::move(launch));
    if (!started && loaded_history) core.lock()->chats.forget_live_items(chat_id);
    return started;
}

/// Until the agent takes the words up they are in memory alone, so they are saved at once.
void save_at_once(Core& core, LockedState state) {
    core.persist_queue->note_urgent_change();
    publish_core_change(core, state);
}

}  // namespace

Result<void> send_claude_note(Core& core, LockedState state, const std::string& chat_id,
                              Note note) {
    auto& record = *state->store.sessions.find(chat_id);
    if (claude::own_process(state, chat_id) == claude::OwnProcess::Listening) {
        // The process takes the card reply's entry over as one of its notes.
        if (note.card_reply && !let_go_of_card_reply(state, *note.card_reply))
            return closing_failure();
        claude::send_note_process(core, state, chat_id, std::move(note.text), note.mode,
                                  note.card_reply, std::move(note.follow_up_id));
    } else if (!record.closed) {
        TRY(send_by_hooks(state, record, std::move(note)));
    } else {
        const auto card_reply = note.card_reply;
        auto launch = resumption_of(state, record, std::move(note));
        if (card_reply) {
            // The new process takes the card reply's entry over as its first note, under the lock
            // that makes it known.
            launch.words = card_reply;
            launch.on_start = [id = *card_reply](CoreState& locked) {
                let_go_of_card_reply(locked, id);
            };
        }
        TRY(resume_session(core, std::move(state), std::move(launch)));
        // The new process holds the words as its first note.
        save_at_once(core, core.lock());
        return {};
    }
    save_at_once(core, std::move(state));
    return {};
}

}  // namespace pelko::replies
