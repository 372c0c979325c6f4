/*
 * Keeps the thread of a chat with the Antigravity CLI in step with what the tool reports. A turn
 * starts by loading the saved items into the shared live items, acp_session_update then turns JSON
 * reports into changes to them, and save_thread writes them back and drops them from memory. The
 * user's messages enter through the two prompt functions, once they are handed over or confirmed.
 * Shared state is touched under the core lock, while disk reads and writes run outside it.
 */
#include "core/agents/antigravity/cli/thread.h"

#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/command_list.h"
#include "core/agent_files/task_items.h"
#include "core/agent_files/thread_items.h"
#include "core/agents/antigravity/cli/catalog.h"
#include "core/agents/antigravity/cli/chats.h"
#include "core/agents/antigravity/cli/history.h"
#include "core/agents/antigravity/cli/models.h"
#include "core/agents/antigravity/cli/requests.h"
#include "core/follow_ups/delivery.h"
#include "core/messages/titles.h"
#include "core/messages/tools.h"
#include "core/sessions/live_items.h"
#include "core/sessions/live_sessions.h"
#include "core/sessions/state.h"
#include "core/store/sessions.h"

namespace pelko::antigravity {
namespace {

constexpr size_t tool_line_limit = 128;

/// A task list may stand behind a message that is still being written.
ThreadItem* last_entry(std::vector<ThreadItem>& items) {
    for (ThreadItem& item : items | std::views::reverse) {
        if (!item.tasks) return &item;
    }
    return nullptr;
}

/// The file that a tool call works on, as the protocol's locations or a diff name it.
std::optional<std::string_view> tool_call_file(const json::Value& call) {
    if (const auto path = call["locations"][0]["path"].as_string()) return path;
    for (const auto& content : call["content"].elements()) {
        if (content["type"].string_or() == "diff") return content["path"].as_string();
    }
    return std::nullopt;
}

/// What a call that edits or reads a file says if it fails, "Did not edit notes.txt": then it
/// did nothing. A command may have run all the same, so others keep their titles.
std::optional<std::string> failure_line(const json::Value& call) {
    const auto file = tool_call_file(call);
    if (!file || file->empty()) return std::nullopt;
    const auto kind = call["kind"].string_or();
    // A call may come without a kind; a diff as its first content then marks it as a change.
    const bool changes = is_one_of(kind, {"edit", "delete", "move"}) ||
                         (kind.empty() && call["content"][0]["type"].string_or() == "diff");
    if (!changes && kind != "read") return std::nullopt;
    return fmt::format("{}{}", changes ? messages::not_edited_prefix : messages::not_read_prefix,
                       messages::file_name_or_path(*file));
}

// Walks back from the end and stops at the latest user message, so a list from before it does not
// count. The newest list wins: three tasks with two Completed give done 2 of total 3, and a turn
// without a list gives nothing.
std::optional<TaskProgress> last_turn_progress(std::span<const ThreadItem> items) {
    for (const ThreadItem& item : items | std::views::reverse) {
        if (item.role == ThreadRole::User) break;
        if (!item.tasks) continue;
        const auto done =
            std::ranges::count(*item.tasks, TaskStatus::Completed, &AgentTask::status);
        return TaskProgress{.done = uint64_t(done), .total = item.tasks->size()};
    }
    return std::nullopt;
}

// Returns a copy, since the caller's lock ends before it uses the items and a pointer into the map
// could then go stale.
std::optional<std::vector<ThreadItem>> items_in_memory(const CoreState& state,
                                                       std::string_view chat_id) {
    const auto* items = lookup(state.chats.live_items, chat_id);
    return items ? std::optional(*items) : std::nullopt;
}

/// A routine's thread shows its prompt without what Pelko added to it.
const Routine* running_routine(const CoreState& state, std::string_view chat_id) {
    for (const auto& [routine_id, run_chat] : state.routine_runs) {
        if (run_chat == chat_id) return find_by(state.routine_list, routine_id, &Routine::id);
    }
    return nullptr;
}

/// One report of the tool's, applied under the core lock.
struct Update {
    Core& core;
    CoreState& state;
    std::string_view chat_id;
    AgyCliSession& session;
    const json::Value& update;
    // The initializer uses state and chat_id, so this must stay declared after both.
    std::vector<ThreadItem>& items = sessions::live_items(state, chat_id);

    /// False for a report that means nothing to us.
    bool apply() {
        // The kind decides the result, not whether anything changed: a plan that can't be parsed
        // or a blank title still counts as applied, and acp_session_update goes on to the
        // follow-up. A tool_call_update that hasn't ended, with status "in_progress" for instance,
        // matches no branch and gives false.
        const auto kind = update["sessionUpdate"].string_or();
        if (kind == "agent_message_chunk") {
            add_text();
        } else if (kind == "tool_call") {
            add_tool_call();
        } else if (kind == "tool_call_update" && has_tool_call_ended(update)) {
            end_tool_call();
        } else if (kind == "plan") {
            show_plan();
        } else if (kind == "session_info_update") {
            rename();
        } else if (kind == "config_option_update") {
            store_session_options(core, state, parse_acp_config_options(update));
        } else if (kind == "available_commands_update") {
            session.available_commands =
                agent_files::parse_command_list(update["availableCommands"]);
        } else {
            return false;
        }
        return true;
    }

    // Appends to the agent message being written, or starts a new one when the last entry apart
    // from task lists is not a live agent message. So "Hel" and "lo" become one "Hello", while a
    // chunk after a tool call opens a second message.
    void add_text() {
        const auto chunk = update["content"]["text"].as_string();
        if (!chunk || update["content"]["type"].as_string() != "text") return;
        ThreadItem* message = last_entry(items);
        if (!message || message->role != ThreadRole::Agent || message->live != true) {
            message = &items.emplace_back(sessions::new_thread_item(ThreadRole::Agent, ""));
            message->live = true;
            // reply_text follows the newest message only, so it starts over with it.
            session.reply_text.clear();
        }
        message->text += *chunk;
        session.reply_text += *chunk;
    }

    void add_tool_call() {
        const auto title = update["title"].string_or("Using a tool");
        // This must come before the push: end_live_message looks at the last entry, which would
        // then be the new activity, and the message would stay live.
        end_live_message(items);
        items.push_back(sessions::new_thread_item(ThreadRole::Activity,
                                                  messages::title_line(title, tool_line_limit)));
        items.back().detail = std::vector{std::string(title)};
        const auto id = update["toolCallId"].as_string();
        // The line is kept under the call's id together with the item's id, not its address,
        // because later entries can make the vector reallocate.
        if (auto line = failure_line(update); id && line) {
            session.failure_lines[std::string(*id)] = {items.back().id, *std::move(line)};
        }
    }

    // Settles what the call left open: its title if it failed, and the requests still tied to it,
    // whose responses go out as events. A call without an id matches no request, yet the chat is
    // still set to Working.
    void end_tool_call() {
        const auto id = update["toolCallId"].as_string();
        if (id) show_failure(*id);
        const auto asks_for_it = [&](const AcpRequest& request) {
            return id && request.tool_call_id == *id;
        };
        for (auto& response : withdraw_requests(state, session, asks_for_it)) {
            session.events.send(turn_event::Send{std::move(response)});
        }
        set_session_state(state.store, chat_id, SessionState::Working, wall_now());
        publish_core_change(core, state);
    }

    void show_failure(std::string_view call_id) {
        // extract removes the entry whatever the status, so a finished call leaves nothing behind
        // in the map. Only "failed" changes the text; a cancelled call keeps its title.
        const auto failure = session.failure_lines.extract(std::string(call_id));
        if (failure.empty() || update["status"].string_or() != "failed") return;
        if (auto* item = sessions::find_live_item(items, failure.mapped().item_id)) {
            item->text = failure.mapped().line;
        }
    }

    void show_plan() {
        const auto tasks = agent_files::parse_task_items(update["entries"]);
        if (!tasks) return;
        agent_files::update_task_lists(items,
                                       sessions::new_thread_item(ThreadRole::Activity, "Tasks"),
                                       agent_files::shown_tasks(*tasks));
        publish_core_change(core, state);
    }

    void rename() {
        const auto title = update["title"].string_or();
        auto* record = state.store.sessions.find(chat_id);
        if (!record || text::is_blank(title)) return;
        session_record_title(*record, title);
        publish_core_change(core, state);
    }
};

// Runs after an applied report, still under the caller's lock. Whether the turn takes a prompt is
// asked first, so that no follow-up is taken while it can't be sent. If sending fails, the text
// goes along with the error notice.
void send_due_follow_up(Core& core, CoreState& state, std::string_view chat_id) {
    if (!acp_turn_state(state, chat_id).takes_prompt) return;
    const auto due = follow_ups::take_due_follow_up(state, chat_id, follow_ups::Moment::Step);
    if (!due) return;
    if (const auto sent =
            agy_cli_session_for_reply(core, state, chat_id, due->text, SendMode::NextStep, due->id);
        !sent) {
        reply_error_notice(state, chat_id, sent.error().message, due->text);
        sessions::release_session_notes(state, chat_id);
    }
    publish_core_change(core, state);
}

}  // namespace

void load_thread(Core& core, const std::string& chat_id) {
    if (core.lock()->chats.live_items.contains(chat_id)) return;
    auto items = run_blocking([&] { return load_agy_cli_history(core.config.data_home, chat_id); });
    // The lock was free during the read, so another caller may have loaded the thread meanwhile;
    // try_emplace then keeps the items already there.
    core.lock()->chats.live_items.try_emplace(chat_id, std::move(items));
}

void save_thread(Core& core, const std::string& chat_id) {
    std::vector<ThreadItem> items;
    {
        auto state = core.lock();
        auto* thread = lookup(state->chats.live_items, chat_id);
        if (!thread || !find_cli_session(state, chat_id)) return;
        end_live_message(*thread);
        items = *thread;
    }
    if (!run_blocking([&] { return save_agy_cli_history(core.config.data_home, chat_id, items); }))
        return;

    auto state = core.lock();
    // Comes after a successful write, since from here on the file is where cli_thread_items finds
    // the thread.
    state->chats.forget_live_items(chat_id);
    if (auto* record = state->store.sessions.find(chat_id)) {
        record->session.task_progress = last_turn_progress(items);
    }
}

std::vector<ThreadItem> cli_thread_items(Core& core, std::string_view chat_id) {
    if (!core.lock()->owned.agy_cli.contains(chat_id)) return {};
    // Memory is tried first, because during a turn the file lacks what has been added since it was
    // loaded.
    if (auto items = items_in_memory(core.lock(), chat_id)) return *std::move(items);
    return run_blocking([&] { return load_agy_cli_history(core.config.data_home, chat_id); });
}

void note_prompt_sent(Core& core, const std::string& chat_id) {
    auto state = core.lock();
    auto* session = find_cli_session(state, chat_id);
    // exchange takes the prompt out, so a second call finds none and the message isn't added
    // twice.
    const auto prompt =
        session ? std::exchange(session->unsent_prompt, std::nullopt) : std::nullopt;
    const auto sent = prompt ? state->sessions->words.settle(*prompt) : std::nullopt;
    if (!sent) return;
    const Routine* routine = running_routine(state, chat_id);
    sessions::add_live_item(state, chat_id, ThreadRole::User,
                            routine ? routine->prompt : sent->text);
    signal_thread_changed(core, chat_id);
    // Delivered, it leaves the state file.
    publish_core_change(core, state);
}

void agy_cli_prompt_outcome(Core& core, std::string_view chat_id, sessions::Words::Id prompt,
                            const Result<void>& outcome) {
    auto state = core.lock();
    auto* session = find_cli_session(state, chat_id);
    // erase returns how many it removed. Zero means that this prompt isn't waiting in the session,
    // for example because its outcome was handled already, and the call then changes nothing.
    if (!session || !std::erase(session->pending_prompts, prompt)) return;

    if (!outcome) {
        give_back_cli_words(state, prompt, outcome.error().message);
    } else if (const auto sent = state->sessions->words.settle(prompt)) {
        // Ends the agent's message before the user's goes in behind it, because end_live_message
        // couldn't reach it afterwards.
        end_live_message(sessions::live_items(state, chat_id));
        sessions::add_live_item(state, chat_id, ThreadRole::User, sent->text);
        signal_thread_changed(core, chat_id);
    }
    publish_core_change(core, state);
}

void acp_session_update(Core& core, std::string_view chat_id, const json::Value& update) {
    auto state = core.lock();
    auto* session = find_cli_session(state, chat_id);
    if (!session || session->stopping || !Update{core, state, chat_id, *session, update}.apply())
        return;
    send_due_follow_up(core, state, chat_id);
    signal_thread_changed(core, chat_id);
}

bool has_tool_call_ended(const json::Value& update) {
    return is_one_of(update["status"].string_or(), {"completed", "failed", "cancelled"});
}

void end_live_message(std::vector<ThreadItem>& items) {
    if (ThreadItem* item = last_entry(items)) item->live.reset();
}

}  // namespace pelko::antigravity
