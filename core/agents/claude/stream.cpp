/*
 * Turns each message from a chat's Claude process into changes of its thread, its process record
 * and its turn. Work that may wait is done before the core lock is taken; then the message goes to
 * a handler by its type, under the lock. Each handler answers with an effect, and the strongest
 * one decides whether the chat's activity time moves, a new snapshot is published or just the
 * thread is signalled. Tool calls span two messages: the assistant's message adds a live item, and
 * the later result finds it by the call's id and closes it.
 */
#include "core/agents/claude/stream.h"

#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/command_list.h"
#include "core/agent_files/thread_items.h"
#include "core/agents/claude/driven_chat.h"
#include "core/agents/claude/stream_control.h"
#include "core/agents/claude/turn_end.h"
#include "core/agents/claude/usage.h"
#include "core/messages/tools.h"
#include "core/sessions/live_items.h"
#include "core/state/persist_queue.h"

namespace pelko::claude {
namespace {

/// What a message came to. Each is more than the one before.
enum class Effect {
    // The order of the values matters, as handlers combine effects with `std::max`. None also
    // means that the thread is not signalled.
    None,
    Thread,  ///< As most do, it changed the chat's thread alone, and calls for no new snapshot.
    Change,
    Activity,  ///< It is the chat's latest activity.
};

// No value means that the message named neither list, which differs from a list that is there but
// empty. Commands come first and skills after them; nothing is removed as a duplicate here.
std::optional<std::vector<Completion>> announced_commands(const json::Value& init) {
    if (!init.has("slash_commands") && !init.has("skills")) return std::nullopt;
    auto commands = agent_files::parse_command_list(init["slash_commands"]);
    std::ranges::move(agent_files::parse_command_list(init["skills"]),
                      std::back_inserter(commands));
    return commands;
}

void on_background_tasks(DrivenChat& chat, const json::Value& tasks) {
    // Anything but an array leaves the flags as they were, rather than reading as an end of all
    // tasks.
    if (!tasks.is_array()) return;
    auto& process = chat.process;
    // A task without the `ambient` mark counts as running. A list that holds ambient tasks alone
    // counts as none.
    const bool are_running = std::ranges::any_of(
        tasks.elements(), [](const json::Value& task) { return !task["ambient"].is_true(); });
    const bool were_running = std::exchange(process.has_background_tasks, are_running);
    if (are_running) process.background_resume = false;
    // What follows is for the moment when the last task ends, not for repeated reports that none
    // runs.
    if (are_running || !were_running) return;

    // If a turn is running, the end of the tasks is noted for later. If the chat is at rest after
    // a result and its input is open, Claude Code may begin a turn by itself, and that is awaited
    // for a limited time.
    process.background_resume = process.turn_running;
    if (process.had_result && !process.turn_running && process.input_open) {
        process.expect_pickup(chat.core.config.claude_session_wait);
    }
}

Effect on_system(DrivenChat& chat, const json::Value& message) {
    const auto subtype = message["subtype"].string_or();
    if (subtype == "background_tasks_changed") on_background_tasks(chat, message["tasks"]);
    if (subtype == "init") {
        chat.process.commands = announced_commands(message);
        note_capabilities(chat, message["capabilities"]);
    }
    // A retry shows as well as an init does that the process lives. Other subtypes, background
    // tasks among them, stop here and cause no signal.
    if (!is_one_of(subtype, {"init", "api_retry"})) return Effect::None;
    chat.process.alive = true;
    return chat.note_pickup() ? Effect::Change : Effect::None;
}

/// Claude Code tells of a call that a permission rule, a hook or the user refused.
bool was_refused(const json::Value& message, std::string_view call_id) {
    // The first entry with the call's id decides. A call without an entry was not refused, though
    // it may still have failed.
    for (const auto& result : message["tool_result_meta"].elements()) {
        if (result["id"].string_or() != call_id) continue;
        return result["non_execution_kind"].is_string() ||
               result["permission_decision"]["decision"].string_or() == "reject";
    }
    return false;
}

// Gives at least Thread, which `on_user` relies on to tell that a step has ended. It becomes
// Activity when the result changed the task list.
Effect on_tool_result(DrivenChat& chat, const json::Value& message, const json::Value& block) {
    const auto call_id = block["tool_use_id"].string_or();
    // Claude Code has refused the call with what the user wrote as its message, which it writes
    // down before it goes on.
    if (!chat.process.show_denial(call_id)) erase_id(chat.process.responses_of_calls, call_id);
    // A call that `show_block` gave no item, such as one of a task tool, is not in this set and
    // skips the block.
    if (erase_id(chat.process.running_tools, call_id)) {
        if (auto* item = sessions::find_live_item(chat.thread(), tool_item_id(call_id))) {
            item->live.reset();
            // Tested before the error mark, so a refused call that also carries the mark reads as
            // refused, not as failed.
            if (was_refused(message, call_id)) {
                item->text = messages::refused_activity_line(std::move(item->text));
            } else if (block["is_error"].is_true()) {
                item->text = messages::failed_activity_line(std::move(item->text));
            }
        }
    }
    auto tasks = chat.process.tasks.apply_claude_tool_result(message, block);
    if (!tasks) return Effect::Thread;
    agent_files::update_task_lists(
        chat.thread(), sessions::new_thread_item(ThreadRole::Activity, "Tasks"), *std::move(tasks));
    return Effect::Activity;
}

/// Claude Code echoes a note when it takes it up.
Effect on_replay(DrivenChat& chat, std::string_view uuid) {
    const auto note = chat.process.take_note(uuid);
    if (note) {
        chat.promote_item(note->item_id);
        chat.note_taken(*note);
    }
    // `note_pickup` stands first so that it runs even when a note was found.
    return chat.note_pickup() || note ? Effect::Change : Effect::None;
}

Effect on_user(DrivenChat& chat, const json::Value& message) {
    auto effect = Effect::None;
    for (const auto& block : message["message"]["content"].elements()) {
        if (block["type"].string_or() != "tool_result") continue;
        // The strongest effect wins: one result that gives Thread and another that gives Activity
        // make Activity.
        effect = std::max(effect, on_tool_result(chat, message, block));
    }
    // Read before the replay is counted, because an echoed note alone ends no step.
    const bool ended_a_step = effect != Effect::None;
    if (message["isReplay"].is_true())
        effect = std::max(effect, on_replay(chat, message["uuid"].string_or()));
    // The follow-up is tried only after a tool result, since the test before it cuts the call off.
    if (ended_a_step && chat.deliver_follow_up_at_step()) effect = std::max(effect, Effect::Change);
    return effect;
}

// Blank text adds no item. A call of a task tool gets no line of its own, as its outcome shows in
// the task list; its response is still noted under the call's id.
void show_block(DrivenChat& chat, const ModelResponse& response, const json::Value& block) {
    const auto type = block["type"].string_or();
    const auto tool = block["name"].string_or();
    if (type == "tool_use")
        chat.process.responses_of_calls[std::string(block["id"].string_or())] = response;
    if (type == "text") {
        if (auto said = text::non_blank(block["text"].as_string())) {
            sessions::add_live_item(chat.state, chat.id, ThreadRole::Agent, *std::move(said));
        }
    } else if (type == "tool_use" && !claude_files::is_task_tool(tool)) {
        const auto call_id = block["id"].string_or();
        auto& item = sessions::add_live_item(chat.state, chat.id, ThreadRole::Activity,
                                             messages::tool_activity_line(tool, block["input"]));
        // This id links the item to its call: `on_tool_result` finds it by the same id, as does
        // the search for the words written before a permission request.
        item.id = tool_item_id(call_id);
        item.live = true;
        chat.process.running_tools.emplace(call_id);
    }
}

Effect on_assistant(DrivenChat& chat, const json::Value& message) {
    chat.process.alive = true;
    // `agent` stays empty for a message that names no parent call.
    const ModelResponse response{.agent = std::string(message["parent_tool_use_id"].string_or()),
                                 .id = std::string(message["message"]["id"].string_or())};
    chat.went_on(&response);
    const bool picked_up = chat.note_pickup();
    // After background work Claude Code begins a turn by itself.
    const bool begins_turn = !chat.process.turn_running && chat.process.input_open;
    if (begins_turn) chat.begin_turn();

    chat.process.tasks.collect_claude_todos(message);
    for (const auto& block : message["message"]["content"].elements())
        show_block(chat, response, block);
    // Called on its own line, so that a pickup cannot cut it off in the condition below.
    const bool delivered = chat.deliver_follow_up_at_step();
    if (begins_turn) return Effect::Activity;
    return picked_up || delivered ? Effect::Change : Effect::Thread;
}

// An unknown type falls through to None. So does a rate limit event, whose windows are recorded
// without any signal for the thread.
Effect dispatch(DrivenChat& chat, std::string_view type, const json::Value& message,
                std::optional<PermissionRequest> permission) {
    if (type == "assistant") return on_assistant(chat, message);
    if (type == "user") return on_user(chat, message);
    if (type == "system") return on_system(chat, message);
    if (type == "result") {
        chat.went_on();
        end_driven_turn(chat, message);
        return Effect::Activity;
    }
    if (type == "control_request") {
        return on_control_request(chat, message, std::move(permission)) ? Effect::Activity
                                                                        : Effect::None;
    }
    if (type == "control_response")
        return on_control_response(chat, message) ? Effect::Change : Effect::None;
    if (type == "control_cancel_request") {
        return on_control_cancel(chat, message) ? Effect::Change : Effect::None;
    }
    if (type == "rate_limit_event") {
        record_rate_limit_windows(chat.core, chat.process.account_id, chat.process.auth_seq,
                                  message);
    }
    return Effect::None;
}

}  // namespace

void handle_claude_stream_message(Core& core, std::string_view chat_id,
                                  const json::Value& message) {
    const auto type = message["type"].string_or();
    // Must come before the lock, because the preparation takes the same lock itself and then does
    // work that may block.
    auto permission = type == "control_request" ? prepare_permission_request(core, chat_id, message)
                                                : std::nullopt;
    auto state = core.lock();
    auto chat = DrivenChat::find(core, state, chat_id);
    // The chat may have gone while the message was on its way; it is then dropped.
    const auto effect = chat ? dispatch(*chat, type, message, std::move(permission)) : Effect::None;
    if (effect == Effect::None) return;

    auto* record = chat->record();
    // The first message with any effect also sets the time for a record that has none yet.
    const bool is_activity = record && (effect == Effect::Activity || !record->active_at);
    if (is_activity) record->active_at = chat->now;
    // Notes that Claude Code took up, or that came back, leave the state file at once: a kill must
    // neither give them back as still on their way nor lose their notice.
    const bool settled_notes = chat->settled_notes;
    if (settled_notes) core.persist_queue->note_urgent_change();
    // An effect of Thread alone skips the snapshot, which spares a publish for most of the
    // messages that stream in.
    if (is_activity || effect != Effect::Thread || settled_notes) publish_core_change(core, state);
    signal_thread_changed(core, chat_id);
    if (!settled_notes) return;
    // The flush waits for the state to be written, so the lock is let go first.
    state.unlock();
    flush_persist_now(core);
}

}  // namespace pelko::claude
