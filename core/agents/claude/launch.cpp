/*
 * Starts a Claude Code process for one chat in two stages. The slow stage runs without the state
 * lock: it checks the id and folder, finds the program, picks the account, settles the choices and
 * spawns the child. The second stage takes the lock, checks that the chat may still have a
 * process, and only then registers the session and the process and hands over the message. A
 * failure at any step thus returns before the shared state is changed. The child ends up in a
 * background task that runs the session.
 */
#include "core/agents/claude/launch.h"

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/chat_id.h"
#include "core/agents/claude/account_files.h"
#include "core/agents/claude/accounts.h"
#include "core/agents/claude/choices.h"
#include "core/agents/claude/driven_chat.h"
#include "core/agents/claude/driver.h"
#include "core/agents/claude/program.h"
#include "core/agents/claude/sign_in.h"
#include "core/agents/claude/state.h"
#include "core/follow_ups/delivery.h"
#include "core/messages/chat_title.h"
#include "core/state/search_path.h"
#include "core/state/session_records.h"

namespace pelko::claude {
namespace {

/// The id becomes an argument, and Claude Code makes a file name of it.
bool is_safe_chat_id(std::string_view id) {
    // An id with a leading dash could be read as an option of its own instead of the value of
    // --resume or --session-id.
    return agent_files::is_valid_chat_id(id) && !id.starts_with('-');
}

// The permission mode is taken from the request, then from the configuration, then is "default",
// so it is set in every result; session_arguments dereferences it unchecked. A blank model becomes
// none, and the effort passes as it was asked.
agents::Choice effective_choice(const CoreConfig& config, const agents::Choice& asked) {
    auto mode = permission_mode_name(asked.permission.value_or(""));
    if (!mode) mode = permission_mode_name(config.permission_mode);
    return {text::non_blank(asked.model), asked.effort, mode.value_or("default")};
}

// Messages go both ways as JSON over the child's pipes, and permission prompts come the same way.
// With the model "opus", no effort and a resumed chat "c1", the words end in: --model opus
// --resume c1.
std::vector<std::string> session_arguments(const ClaudeLaunch& launch) {
    const auto& [model, effort, permission] = launch.choice;
    std::vector<std::string> words{
        "-p",          "--input-format",         "stream-json", "--output-format",
        "stream-json", "--replay-user-messages", "--verbose",   "--permission-prompt-tool",
        "stdio",       "--permission-mode",      *permission};
    // A choice left open adds no option at all, so Claude Code decides it by its own settings.
    if (model) words.insert(words.end(), {"--model", *model});
    if (effort) words.insert(words.end(), {"--effort", agents::effort_word(*effort)});
    words.insert(words.end(), {launch.resumes ? "--resume" : "--session-id", launch.chat_id});
    return words;
}

// An unbound chat gets the first usable account, or the first of all when none is usable, so the
// list must hold at least one. A bound chat is looked up among all accounts, usable or not, and is
// never moved to another one silently.
Result<AccountEntry> choose_account(Core& core, const std::optional<std::string>& bound_id) {
    const auto accounts = list_claude_accounts(core);
    if (!bound_id) {
        const auto usable = usable_claude_accounts(core);
        return usable.empty() ? accounts.front() : usable.front();
    }
    if (const auto* account = find_by(accounts, *bound_id, &AccountEntry::id)) return *account;
    return fail(
        "The Claude account this session started with was removed. Add it back in Settings or "
        "start a new session.");
}

/// A resumed chat takes the message into its history before Claude Code finds that it cannot sign
/// in, and the model would read it there with the chat's next turn, wherever the chat goes on. So
/// the message is refused before it is written anywhere, and stays the user's to send again: once
/// signed in, by the same way, which starts the agent again itself.
Result<void> check_signed_in(Core& core, const Path& program, const AccountEntry& account) {
    if (!is_signed_out_now(core, program, account)) return {};
    const auto [title, body] = sign_in_request(core, account.id, AfterSignIn::SendAgain);
    return fail("{} {}", title, body);
}

/// An account whose folder lacks some links is still better than no session.
void prepare_folder(const CoreConfig& config, const AccountEntry& account) {
    if (!account.folder) return;
    if (const auto prepared = prepare_claude_account_dir(config.claude_home, *account.folder);
        !prepared) {
        log_line("pelko: claude account {}: could not prepare its folder: {}", account.id,
                 prepared.error());
    }
}

// The command comes with its program and surroundings set; this adds what belongs to the launch.
// All three streams are pipes, as the session is driven through them.
Result<Child> start_child(Command command, const ClaudeLaunch& launch) {
    command.arguments = session_arguments(launch);
    command.folder = launch.folder;
    command.input = command.output = command.errors = Stdio::Pipe;
    auto child = Child::spawn(command);
    if (!child) return fail("could not start {}: {}", command.program, child.error());
    return child;
}

/// The chat may have moved on while the process was being started.
Result<void> check_still_wanted(const CoreState& state, const ClaudeLaunch& launch) {
    if (state.shutting_down) return closing_failure();
    TRY(follow_ups::find_current_follow_up(state, launch.chat_id, launch.follow_up_id));
    const auto* record = state.store.sessions.find(launch.chat_id);
    // A process in the map or a record that is not closed means that the chat runs already. A
    // closed record is no obstacle: it is what a chat to be resumed usually has.
    if (state.claude->processes.contains(launch.chat_id) || (record && !record->closed)) {
        return fail("This session became active elsewhere before your reply could start.");
    }
    return {};
}

// The new record replaces the chat's earlier one, so what only that one knows is carried over
// first: transcript, title and routine. A chat without a record is titled from its first message.
void register_session(Store& store, SessionRecord record, std::string_view message) {
    if (const auto* earlier = store.sessions.find(record.id())) {
        record.transcript = earlier->transcript;
        record.title = earlier->title;
        record.session.routine = earlier->session.routine;
    } else {
        record.title = text::non_empty(messages::new_chat_title(message));
    }
    upsert_session_record(store, std::move(record));
}

// Takes the choice after effective_choice, so the mode that really applied is remembered. The
// account's folder is saved beside its id because the search for the chat's transcript after a
// restart goes by it.
PersistedOwnedOpts options_to_remember(const ClaudeLaunch& launch, const AccountEntry& account) {
    const auto& [model, effort, permission] = launch.choice;
    return {.agent = AgentKind::Claude,
            .cwd = launch.folder,
            .permission_mode = permission,
            .model = model,
            .effort = effort.transform(agents::effort_word),
            .claude_use = account.id,
            .claude_config_dir = account.folder,
            .last_used = wall_now()};
}

// Moves the tasks and the message out of the launch; the caller may use only the other fields
// afterwards.
void register_process(Core& core, CoreState& state, ClaudeLaunch& launch,
                      const AccountEntry& account) {
    if (launch.remembers_options)
        state.owned.claude[launch.chat_id] = options_to_remember(launch, account);
    state.claude->processes[launch.chat_id] = {.account_id = account.id,
                                               .tasks = std::move(launch.tasks)};
    // The entry must be in the map before this, since the result of the search is dereferenced
    // unchecked. The initialize request goes out ahead of the first message.
    auto chat = *DrivenChat::find(core, state, launch.chat_id);
    chat.process.write_initialize();
    chat.begin_turn_with(std::move(launch.message), launch.words, launch.follow_up_id);
}

}  // namespace

Result<void> spawn_claude_session(Core& core, ClaudeLaunch launch) {
    if (!is_safe_chat_id(launch.chat_id)) return fail("Invalid chat ID.");
    if (!run_blocking([&] { return files::is_folder(launch.folder); })) {
        return fail("The folder {} is no longer there.", launch.folder);
    }
    const auto program = find_claude_binary(core, agent_child_path(core));
    if (!program) return fail("Claude Code is not installed on this machine.");
    const auto account = TRY(choose_account(core, launch.account_id));
    if (launch.resumes) TRY(check_signed_in(core, *program, account));
    // From here on the permission is set, for the arguments and for the remembered options alike.
    launch.choice = effective_choice(core.config, launch.choice);

    // Built before the lock is taken, since it works on the disk. The account's folder has to be
    // prepared before the child starts in it.
    auto record = run_blocking([&] {
        prepare_folder(core.config, account);
        return new_session_record({.id = launch.chat_id,
                                   .cwd = launch.folder,
                                   .state = SessionState::Working,
                                   .since = wall_now(),
                                   .app_driven = true});
    });
    if (core.closing) return closing_failure();
    auto child = TRY(start_child(claude_helper_command(core, *program, account.folder), launch));

    // Held to the end of the function, so nobody sees a session without its process, or the other
    // way round.
    auto state = core.lock();
    TRY(check_still_wanted(state, launch));
    register_session(state->store, std::move(record), launch.message);
    register_process(core, state, launch, account);
    // Must come before the task is spawned, which is what handles the child's output.
    if (launch.on_start) launch.on_start(state);
    // The task owns the child and its own copy of the id, as the launch ends with this call.
    core.tasks.spawn("claude session",
                     [&core, id = launch.chat_id, child = std::move(child)]() mutable {
                         run_claude_session(core, std::move(id), std::move(child));
                     });
    publish_core_change(core, state);
    signal_thread_changed(core, launch.chat_id);
    return {};
}

}  // namespace pelko::claude
