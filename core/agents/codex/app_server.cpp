/*
 * Starts an app-server process for a chat and makes the chat live. start_codex_app_server does the
 * slow part without the core lock, then takes it, checks that the start is still wanted, stores
 * the record and the live entry, and queues the first message. A background task then runs the
 * connection, hands each parsed message to handle_codex_message, and reports the end through
 * codex_connection_closed. The live entry has to exist before that task starts, because messages
 * find their chat by its id.
 */
#include "core/agents/codex/app_server.h"

#include "base/files.h"
#include "base/text.h"
#include "core/agents/codex/approvals.h"
#include "core/agents/codex/ending.h"
#include "core/agents/codex/hook_notes.h"
#include "core/agents/codex/notifications.h"
#include "core/agents/codex/program.h"
#include "core/agents/codex/protocol.h"
#include "core/agents/codex/responses.h"
#include "core/agents/codex/state.h"
#include "core/agents/json_rpc.h"
#include "core/follow_ups/delivery.h"
#include "core/messages/chat_title.h"
#include "core/state/search_path.h"
#include "core/state/session_records.h"

namespace pelko::codex {

namespace {

// Call it without the core lock: the response case takes the lock itself, as handle_server_request
// does. A response for a chat that is no longer live changes nothing but still reaches the flush.
void handle_codex_message(Core& core, const std::string& chat_id, const json::Value& message) {
    switch (agents::jsonrpc_kind(message)) {
        case agents::RpcKind::Request:
            return handle_server_request(core, chat_id, message);
        case agents::RpcKind::Notification:
            return handle_notification(core, chat_id, message);
        case agents::RpcKind::Invalid:
            return;
        case agents::RpcKind::Response:
            auto state = core.lock();
            if (const auto chat = LiveChat::find(core, state, chat_id)) {
                codex_handle_result(*chat, message);
                publish_core_change(core, state);
            }
            state.unlock();
            // What Codex took is off the state file before its next message is read.
            flush_persist_now(core);
    }
}

Result<Child> spawn_app_server(Core& core, const Path& folder) {
    if (!core.config.serves(AgentKind::Codex)) {
        return fail(
            "Codex is disabled on this computer. Run 'pelko --host-cli setup' to enable it.");
    }
    TRY(require_folder(folder));
    const auto search_path = agent_child_path(core);
    const auto program = choose_codex_binary(core, search_path);
    if (!program) return fail(not_installed_text);
    // Looking up the program can take a while, so closing is checked last, right before the
    // process starts; shutting_down is checked under the lock in start_codex_app_server.
    if (core.closing) return closing_failure();

    auto command = app_server_command(core.config, *program, search_path);
    command.folder = folder;
    command.errors = Stdio::Pipe;
    auto server = Child::spawn(command);
    if (!server) return fail("could not start {}: {}", *program, server.error());
    return server;
}

/// Makes the chat one that Pelko runs. A note for its next step that was left while no turn ran, as
/// behind the words that resume its thread, is for the turn that the app-server begins, and is
/// given; one left for a turn that ended unseen comes back.
std::optional<sessions::Words::Id> record_chat(CoreState& state, const AppServerStart& start,
                                               SessionRecord record) {
    // The record passed in is newly made, so what an earlier run of the chat left in the store is
    // carried over here.
    if (const auto* known = state.store.sessions.find(start.chat_id)) {
        record.title = known->title;
        record.transcript = known->transcript;
        record.session.routine = known->session.routine;
    }
    if (start.resume_thread_id) {
        state.owned.codex_thread_ids[start.chat_id] = *start.resume_thread_id;
    } else {
        // A chat without a thread to resume is named after its first message even if a title was
        // just copied from a known record.
        record.title = text::non_empty(messages::new_chat_title(start.first_message));
    }
    record.active_at = wall_now();
    state.owned.codex[start.chat_id] = {.agent = AgentKind::Codex,
                                        .cwd = start.options.cwd,
                                        .permission_mode = start.options.permission_mode,
                                        .model = start.options.model,
                                        .effort = start.options.effort,
                                        .last_used = record.active_at};
    upsert_session_record(state.store, std::move(record));
    const auto left_between_turns = take_note_between_turns(state, start.chat_id);
    codex_note_missed_turn(state, start.chat_id, wall_now());
    state.codex->hooks.erase(start.chat_id);
    return left_between_turns;
}

}  // namespace

Result<void> require_folder(const Path& folder) {
    if (run_blocking([&] { return files::is_folder(folder); })) return {};
    return fail("The folder {} is no longer there.", folder);
}

Result<void> start_codex_app_server(Core& core, AppServerStart start) {
    start.first_message = std::string(text::trim(start.first_message));
    start.options.permission_mode = text::non_blank(start.options.permission_mode).value_or("auto");
    auto server = TRY(spawn_app_server(core, start.options.cwd));
    auto record = run_blocking([&] {
        return new_session_record({.id = start.chat_id,
                                   .agent = AgentKind::Codex,
                                   .cwd = start.options.cwd,
                                   .state = SessionState::Working,
                                   .since = wall_now(),
                                   .app_driven = true});
    });

    auto state = core.lock();
    // The process was started without the lock, so the core may have begun to shut down, the
    // follow-up may have changed or the chat may have gone live meanwhile. A start that fails here
    // leaves no record and no live entry.
    if (state->shutting_down) return closing_failure();
    TRY(follow_ups::find_current_follow_up(state, start.chat_id, start.follow_up_id));
    if (state->codex->live.contains(start.chat_id)) return fail("This session is already running.");

    // erase both checks and takes over: if it finds no entry, the words are no longer on their
    // way. It is the last check, so a start refused earlier leaves them in in_transit.
    if (start.words && !state->codex->in_transit.erase(*start.words)) {
        return fail("Codex could not start the next turn before closing.");
    }
    const auto left_between_turns = record_chat(state, start, std::move(record));

    auto& session = state->codex->live[start.chat_id] = {
        .options = start.options,
        .resume_thread_id = start.resume_thread_id,
        .steer_pickup_timeout = core.config.codex_connection_wait,
    };
    const LiveChat chat{core, state, start.chat_id, session};
    session.send_request("initialize", codex_initialize_params(), {RequestKind::Initialize});
    // Two questions decide the form: whether the words are already recorded and whether the thread
    // already shows them. With both true only the entry's id is queued; with neither, add_message
    // makes the thread item and the entry.
    if (start.words && !start.is_message_shown) {
        session.queued.push_back(
            chat.add_message(ThreadRole::User, start.first_message, start.words));
    } else if (start.words) {
        session.queued.push_back({*start.words});
    } else if (start.is_message_shown) {
        session.queued.push_back(new_message(chat.words(), chat.id, start.first_message,
                                             std::nullopt, start.follow_up_id));
    } else {
        session.queued.push_back(chat.add_message(ThreadRole::User, start.first_message,
                                                  std::nullopt, start.follow_up_id));
    }
    // Queued behind the first message, and skipped if the entry is gone from the record by now.
    if (const auto* note = left_between_turns ? chat.words().find(*left_between_turns) : nullptr) {
        session.queued.push_back(
            chat.add_message(ThreadRole::User, note->text, left_between_turns));
    }
    if (start.on_start) start.on_start(state);
    // The task keeps the chat's id and its own channel handles, not `chat` or `session`, which are
    // to be used only under this lock. run_connection joins its reader before it returns, so no
    // message is handled after codex_connection_closed.
    core.tasks.spawn(
        "codex app-server", [&core, chat_id = start.chat_id, server = std::move(server),
                             outgoing = session.outgoing, control = session.control]() mutable {
            const auto end = run_connection(
                core, std::move(server), outgoing, control,
                [&](const auto& message) { handle_codex_message(core, chat_id, message); });
            codex_connection_closed(core, chat_id, end);
        });
    publish_core_change(core, state);
    return {};
}

}  // namespace pelko::codex
