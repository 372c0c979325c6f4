/*
 * Applies what a Codex app-server reports to the live chat that it belongs to. The method is
 * looked up in a table, slow work is done before the core lock is taken, and then one handler
 * changes the chat under the lock and the change is published. The handlers share the session's
 * turn id, running flag and file changes: the start of a turn resets them, and later events are
 * checked against them. A command is shown as a live item when it starts, and its completion finds
 * that item again by id.
 */
#include "core/agents/codex/notifications.h"

#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/codex/command_text.h"
#include "core/agent_files/task_items.h"
#include "core/agent_files/thread_items.h"
#include "core/agents/codex/approvals.h"
#include "core/agents/codex/protocol.h"
#include "core/agents/codex/state.h"
#include "core/agents/codex/turns.h"
#include "core/messages/file_edits.h"
#include "core/messages/tools.h"
#include "core/sessions/live_items.h"

namespace pelko::codex {

namespace {

struct Notification {
    // Refers into the notification that was passed in, which has to outlive this event.
    const json::Value& params;
    /// What a file-change item wants to do, worked out before the lock was taken.
    messages::FileEdits edits;
    /// Of a turn's end: the answers and steers that Codex wrote down as handed on to its model,
    /// read before the lock was taken.
    std::set<sessions::Words::Id> handed_on;

    const json::Value& item() const { return params["item"]; }
    /// Depending on its version, Codex tells of an item beside it or inside it.
    std::string item_id() const {
        return std::string(params["itemId"].string_or(item()["id"].string_or()));
    }
    const json::Value& changes() const {
        return params.has("changes") ? params["changes"] : item()["changes"];
    }
    // While the session knows no turn id, everything counts as its turn's. Once it knows one, an
    // event that names another turn, or none, does not.
    bool is_of_turn(const CodexLiveSession& session) const {
        return !session.turn_id || params["turnId"].as_string() == session.turn_id;
    }
};

// The start and the completion of a command must build the same id, or the live item would never
// be found and closed.
std::string command_item_id(const Notification& event) {
    return "tool-" + event.item_id();
}

void on_turn_started(const LiveChat& chat, const Notification& event) {
    auto& session = chat.session;
    auto turn_id = text::non_empty(event.params["turn"]["id"].as_string());
    // Compares with the old id and flag, so it has to run before they are overwritten. A repeated
    // start of the running turn notes no new activity.
    if (turn_id != session.turn_id || !session.turn_running) chat.note_activity();
    session.file_changes.clear();
    session.turn_id = std::move(turn_id);
    session.turn_running = true;
    // A stop or a lost sign-in may be recorded before the turn reports its start. Such a turn is
    // interrupted at once, after its id is stored, and the chat is not shown as working.
    if (session.stop_requested || session.signed_out) {
        session.interrupt_turn();
    } else {
        session.send_due_interrupt();
        chat.set_state(SessionState::Working);
    }
}

void on_plan_updated(const LiveChat& chat, const Notification& event) {
    const auto tasks = agent_files::parse_task_items(event.params["plan"]);
    // Drops a plan that cannot be read, that comes when no turn runs, or that belongs to another
    // turn.
    if (!tasks || !chat.session.turn_running || !event.is_of_turn(chat.session)) return;
    agent_files::update_task_lists(chat.items(),
                                   sessions::new_thread_item(ThreadRole::Activity, "Tasks"),
                                   agent_files::shown_tasks(*tasks));
}

void on_patch_updated(const LiveChat& chat, const Notification& event) {
    // The id is the key by which on_item_completed erases the entry from the session's file
    // changes, so a change without one is not shown.
    if (event.item_id().empty() || !event.is_of_turn(chat.session)) return;
    show_file_changes(chat, event.item_id(), event.edits);
}

void on_item_started(const LiveChat& chat, const Notification& event) {
    // The turn has taken its next step, which its model took with the answers that it had.
    if (event.is_of_turn(chat.session)) chat.deliver_answers();
    const auto type = event.item()["type"].string_or();
    // The start of a file change carries its changes too, so it is shown in the same way as a
    // later update of the patch.
    if (type == "fileChange") return on_patch_updated(chat, event);
    if (type != "commandExecution") return;
    auto& item = chat.add_item(ThreadRole::Activity, "Running " + codex_command_text(event.item()));
    item.id = command_item_id(event);
    item.live = true;
}

void on_command_completed(const LiveChat& chat, const Notification& event) {
    auto* item = sessions::find_live_item(chat.items(), command_item_id(event));
    // Nothing is shown for a command whose start was not seen or whose item is already closed.
    if (!item) return;
    const bool ran = codex_files::command_ran(event.item()["status"].string_or(),
                                              event.item()["exitCode"].is_number());
    item->text =
        std::string(ran ? "Ran " : messages::not_run_prefix) + codex_command_text(event.item());
    // From here on the item is history: it is no longer live, so a second completion does not find
    // it.
    item->live.reset();
}

/// Codex lists the changes in the order of the patch, and tells nothing of why one failed.
void on_file_change_completed(const LiveChat& chat, const Notification& event) {
    codex_files::FileChange change{.status = event.item()["status"].string_or()};
    for (const auto& file : event.changes().elements()) {
        // Files without a path are left out; the others keep their order.
        if (const auto path = file["path"].as_string()) change.paths.emplace_back(*path);
    }
    auto line = codex_files::file_change_item(codex_files::file_change_lines(change));
    chat.add_item(ThreadRole::Activity, std::move(line.text)).detail = std::move(line.detail);
}

/// Codex puts what it was steered with before its model as a user message: then it has it.
void deliver_steers_in(const LiveChat& chat, const json::Value& item) {
    std::string shown;
    for (const auto& part : item["content"].elements()) {
        // Each part ends with a line break, so the parts "a" and "b" are searched as "a\nb\n" and
        // do not run together.
        shown.append(part["text"].string_or()).push_back('\n');
    }
    for (const auto& message : chat.session.take_steered_in(chat.words(), shown)) {
        chat.deliver(message);
    }
}

void on_item_completed(const LiveChat& chat, const Notification& event) {
    const auto type = event.item()["type"].string_or();
    if (type == "commandExecution") {
        on_command_completed(chat, event);
    } else if (type == "fileChange" && !event.item_id().empty() && event.is_of_turn(chat.session)) {
        // The change is decided, so it leaves the pending ones before its final line is added.
        chat.session.file_changes.erase(event.item_id());
        on_file_change_completed(chat, event);
    } else if (type == "agentMessage") {
        if (auto said = text::non_blank(event.item()["text"].as_string())) {
            chat.add_item(ThreadRole::Agent, std::move(*said));
        }
    } else if (type == "userMessage") {
        deliver_steers_in(chat, event.item());
        chat.settle_queued_items();
    }
    // Runs after either kind of step, even if the branch above showed nothing for it, as for a
    // file change of another turn.
    if (is_one_of(type, {"commandExecution", "fileChange"})) steer_due_follow_up(chat);
}

void on_request_resolved(const LiveChat& chat, const Notification& event) {
    drop_request_cards(chat, event.params["requestId"]);
    // Dropping the cards does not by itself change the state; the chat goes back to working only
    // if the session takes notes now.
    if (chat.session.takes_notes()) chat.set_state(SessionState::Working);
}

void on_error(const LiveChat& chat, const Notification& event) {
    // An error that Codex will retry is not final, so it is not kept as the last error. While the
    // turn is still starting, it does prompt the question about sign-in.
    if (event.params["willRetry"].is_true()) {
        if (chat.session.turn_starting) chat.session.ask_sign_in();
        return;
    }
    chat.session.last_error = codex_error_text(event.params["error"]);
}

void on_turn_completed(const LiveChat& chat, const Notification& event) {
    handle_turn_completed(chat, event.params["turn"], event.handed_on);
}

// The handler is a reference to a function and not a pointer, so a row cannot be left without one.
struct Handler {
    std::string_view method;
    void (&handle)(const LiveChat&, const Notification&);
};

// The methods are matched whole. One that is not listed here is ignored without taking the lock.
constexpr Handler handlers[] = {
    {"turn/started", on_turn_started},
    {"turn/plan/updated", on_plan_updated},
    {"item/started", on_item_started},
    {"item/fileChange/patchUpdated", on_patch_updated},
    {"item/completed", on_item_completed},
    {"serverRequest/resolved", on_request_resolved},
    {"error", on_error},
    {"turn/completed", on_turn_completed},
};

}  // namespace

void handle_notification(Core& core, const std::string& chat_id, const json::Value& notification) {
    const auto* handler = find_by(handlers, notification["method"].string_or(), &Handler::method);
    if (!handler) return;
    Notification event{notification["params"]};
    // Working out the edits may block, so it is done before the lock. A completed item needs only
    // the paths, which its handler reads from the event itself.
    if (event.changes().exists() && handler->method != "item/completed") {
        event.edits = run_blocking([&] { return messages::codex_file_changes(event.changes()); });
    }
    if (handler->method == "turn/completed") event.handed_on = words_handed_on(core, chat_id);

    auto state = core.lock();
    // Looked up only under the lock, since the chat may have gone during the work above.
    const auto chat = LiveChat::find(core, state, chat_id);
    if (!chat) return;
    // The threads of sub-agents report on the same connection.
    const auto thread_id = event.params["threadId"].as_string();
    // Filters only when both ids are known. An event without a thread id, or one that comes before
    // the session has learned its own, is let through.
    if (thread_id && chat->session.thread_id && thread_id != chat->session.thread_id) return;
    handler->handle(*chat, event);
    // Published after any handler that was called, including one that returned early.
    publish_core_change(core, state);
}

}  // namespace pelko::codex
