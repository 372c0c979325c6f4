/*
 * Two tasks serve a running sign-in: one reads what the login process prints until it finds an
 * address, the other waits for the exit and then asks Claude Code for the account's real state.
 * Both carry the number that the sign-in got at its start, and under the auth mutex they write to
 * the shared record only while that number is current. Status checks pass through one path that
 * records the answer and reports the state before and after. A move from signed out to signed in
 * sets waiting work going again.
 */
#include "core/agents/claude/sign_in.h"

#include <functional>

#include "base/data_file.h"
#include "base/json/value.h"
#include "base/text.h"
#include "base/url.h"
#include "base/utility.h"
#include "core/agents/claude/runtime.h"
#include "core/readings/catch_up.h"
#include "core/readings/worker.h"
#include "core/state/search_path.h"
#include "platform/terminal.h"

namespace pelko::claude {
namespace {

// Limits one run of the status command, so that a hung Claude holds up a check for five seconds at
// most.
constexpr auto status_time = 5s;
constexpr auto check_max_age = 60s;
// The owner alone may read, write and run the script; the terminal needs the execute bit to start
// it.
constexpr mode_t script_permissions = 0700;
/// Longer than any address that Claude prints; a longer line is no address.
constexpr size_t sign_in_line_limit = 16 << 10;

// Only the printed text counts, not the exit code. A run that yields no result gives Unknown, so a
// failed check is not taken for a signed-out account.
SignInState claude_auth_status(const Core& core, const Path& program, const AccountEntry& account) {
    auto command = claude_helper_command(core, program, account.folder);
    command.arguments = {"auth", "status"};
    const auto run = run_program(std::move(command), {.input = "", .timeout = status_time});
    return run ? parse_auth_status(run->output) : SignInState::Unknown;
}

SignInChange check_sign_in(Core& core, const Path& program, const AccountEntry& account) {
    // Taken before the command runs, so the number tells when the question was asked, not when its
    // answer came in.
    const auto run = claude_auth_next_seq(core);
    const auto change =
        record_sign_in_state(core, account.id, claude_auth_status(core, program, account), run);
    const auto current = checked_sign_in(core, account.id);
    // Where nothing was recorded, both sides hold the current state. Callers that look for a move
    // from No to Yes then see none.
    return change.value_or(SignInChange{current, current});
}

void on_signed_in_again(Core& core, std::string_view account_id) {
    clear_out_of_usage_mark(core, account_id);
    if (account_id == terminal_account_id) {
        readings::resume_after_launch(core);
    } else {
        readings::read_waiting_cards(core, "a Claude sign-in signed in");
    }
}

// An account without an entry is not stale, one that was never checked is. The limit itself counts
// as stale: at 59 seconds the account is left alone, at 60 it is asked again.
bool is_stale(ClaudeAuthState& auth, std::string_view account_id) {
    std::lock_guard lock(auth.mutex);
    const auto* account = lookup(auth.states, account_id);
    return account &&
           (!account->checked_at || steady_now() - *account->checked_at >= check_max_age);
}

/// Checks the accounts that `is_due` picks side by side, and returns when all are done.
void check_sign_ins(Core& core, const Path& program,
                    const std::function<bool(const AccountEntry&)>& is_due) {
    TaskGroup checks;
    for (const auto& account : list_claude_accounts(core)) {
        if (!is_due(account)) continue;
        // The account is copied because the list it comes from ends with the loop, while the task
        // may still run. `core` and `program` can go by reference, since the join below comes
        // before the return.
        checks.spawn("claude sign-in check", [&core, &program, account] {
            const auto [before, after] = check_sign_in(core, program, account);
            // Unknown to Yes does not count: the account was not known to be signed out, so
            // nothing is set going again.
            if (before == SignInState::No && after == SignInState::Yes)
                on_signed_in_again(core, account.id);
        });
    }
    checks.join();
}

/// False when another sign-in, or none, has taken the place of that one.
bool update_sign_in(ClaudeAuthState& auth, std::uint64_t number, SignInAttempt attempt) {
    std::lock_guard lock(auth.mutex);
    if (auth.sign_in.number != number) return false;
    // Both callers write after the login process has exited or been killed, so the flag is cleared
    // whatever the attempt became.
    auth.sign_in.process_is_running = false;
    auth.sign_in.attempt = attempt;
    return true;
}

/// Keeps the address that Claude prints for a computer where no browser opens, while that sign-in
/// is the current one, and reads the rest to its end: so that Claude never waits on a full pipe,
/// and a browser that it started, which shares the pipe, never writes into a closed one.
void read_sign_in_address(Core& core, Stream output, std::uint64_t number) {
    auto& auth = core.claude->auth;
    bool is_told = false;
    // A read that fails counts as the end of the output, as does an overlong line.
    while (const auto line = output.read_line(sign_in_line_limit).value_or(std::nullopt)) {
        // After the first address the remaining lines are still read, but no longer looked at.
        const auto address = is_told ? std::nullopt : sign_in_address(*line);
        if (!address) continue;
        is_told = true;
        {
            std::lock_guard lock(auth.mutex);
            // A replaced sign-in goes on reading here without touching its successor's record.
            if (auth.sign_in.number != number) continue;
            auth.sign_in.address = *address;
        }
        // Sent after the block above has let go of the mutex.
        signal_machine_info_changed(core);
    }
    // After a line too long to be an address.
    (void)output.read_all(0);
}

// The outcome starts as Failed or TimedOut and becomes Idle only when the process succeeded and
// the check then says Yes. A login that exits with success but leaves the account signed out
// therefore ends as Failed.
void watch_sign_in(Core& core, const Path& program, const AccountEntry& account, const Child& login,
                   std::uint64_t number) {
    auto& auth = core.claude->auth;
    // An empty status means that the wait ran out, not that the process failed.
    const auto status = with_timeout(core.config.claude_sign_in_wait, [&] { return login.wait(); });
    auto outcome = status ? SignInAttempt::Failed : SignInAttempt::TimedOut;
    if (!status) login.send_signal(SIGKILL);

    // The first update marks the process as ended while the check still runs. It also stops a
    // replaced sign-in here, before it asks Claude Code anything.
    if (status && status->succeeded() && update_sign_in(auth, number, SignInAttempt::Waiting) &&
        check_sign_in(core, program, account).after == SignInState::Yes) {
        on_signed_in_again(core, account.id);
        outcome = SignInAttempt::Idle;
    }
    // Nothing is signalled when the number is out of date, since nothing was written.
    if (update_sign_in(auth, number, outcome)) signal_machine_info_changed(core);
}

// The account's folder, where it has one, is prepared before the process starts that is to use it.
// The file work goes through `run_blocking`.
Result<Child> start_login(Core& core, const Path& program, const AccountEntry& account) {
    if (account.folder) {
        run_blocking(
            [&] { (void)prepare_claude_account_dir(core.config.claude_home, *account.folder); });
    }
    auto command = claude_helper_command(core, program, account.folder);
    command.arguments = {"auth", "login"};
    // It may start the user's browser, which must outlive it. What it prints holds the address
    // to open where no browser does.
    command.grouping = Grouping::Ours;
    command.output = Stdio::Pipe;
    auto login = Child::spawn(command);
    if (!login) return fail("Could not start Claude's sign-in.");
    return login;
}

// False once the process has ended, even while the attempt still reads Waiting for the status
// check. A new sign-in for the same account can start from then on.
bool is_signing_in(ClaudeAuthState& auth, std::string_view account_id) {
    std::lock_guard lock(auth.mutex);
    return auth.sign_in.process_is_running && auth.sign_in.account_id == account_id;
}

}  // namespace

Result<Path> require_claude_binary(Core& core) {
    if (auto program = find_claude_binary(core, agent_search_path(core))) return *program;
    return fail("Claude's command-line tool is not installed.");
}

// The address must fill the whole line apart from the space around it. A line with words before
// the address is refused, and so is one with a space inside it or with plain http.
std::optional<std::string> sign_in_address(std::string_view line) {
    const auto address = text::trim(line);
    const bool is_address = address.starts_with("https://") && is_web_url(address) &&
                            std::ranges::none_of(address, [](char c) {
                                // Without the cast, bytes above 0x7f could be negative as `char`
                                // and would count as control characters.
                                return static_cast<unsigned char>(c) <= ' ' || c == 0x7f;
                            });
    return is_address ? std::optional(std::string(address)) : std::nullopt;
}

// `{"loggedIn": false}` gives No. Text that does not parse, or that has no such boolean, gives
// Unknown, so that No stands for a plain statement by Claude Code.
SignInState parse_auth_status(std::string_view output) {
    const auto status = json::parse(text::trim(output));
    const auto logged_in = status ? (*status)["loggedIn"].as_bool() : std::nullopt;
    if (!logged_in) return SignInState::Unknown;
    return *logged_in ? SignInState::Yes : SignInState::No;
}

bool is_signed_out_now(Core& core, const Path& program, const AccountEntry& account) {
    // Yes and Unknown both return at once, without running Claude.
    if (claude_account_signed_in(core, account.id) != SignInState::No) return false;
    const auto [before, after] = check_sign_in(core, program, account);
    if (before == SignInState::No && after == SignInState::Yes)
        on_signed_in_again(core, account.id);
    // A check that ends in Unknown also answers false: the caller hears of a signed-out account
    // only when that is confirmed.
    return after == SignInState::No;
}

// An account without a name gets the terminal command, a named one the way through Settings. For
// an account named Work and SendAgain, the title is "Work is not signed in to Claude." and the
// body ends in "then send it again."
SignInRequest sign_in_request(Core& core, std::string_view account_id, AfterSignIn after) {
    const std::string_view then =
        after == AfterSignIn::SendAgain ? "send it again" : "start the agent again";
    const auto name = claude_account_name(core, account_id);
    if (!name) {
        return {"Claude Code is not logged in.",
                fmt::format("Run `claude auth login` in a terminal, then {}.", then)};
    }
    return {
        *name + " is not signed in to Claude.",
        fmt::format("Sign in to {} again in Pelko's Settings (Claude Code, under Agents), then {}.",
                    *name, then)};
}

void refresh_account_sign_ins(Core& core, const Path& program, Recheck recheck) {
    check_sign_ins(core, program, [&](const AccountEntry& account) {
        return recheck == Recheck::Always || is_stale(core.claude->auth, account.id);
    });
}

// The checks finish before the view is built, so it shows their results. Without the program no
// account is asked, and the view is told that it is missing.
ClaudeAuth claude_auth_snapshot(Core& core, Recheck recheck) {
    const auto program = find_claude_binary(core, agent_search_path(core));
    if (program) {
        check_sign_ins(core, *program, [&](const AccountEntry& account) {
            return recheck == Recheck::Always ||
                   (recheck == Recheck::TerminalAndStale && account.id == terminal_account_id) ||
                   is_stale(core.claude->auth, account.id);
        });
    }
    return claude_accounts_view(core, program.has_value());
}

Result<void> start_claude_sign_in(Core& core, std::string_view account_id) {
    auto& auth = core.claude->auth;
    const auto program = TRY(require_claude_binary(core));
    // Held until the function returns, across the lookup of the account, the launch and the record
    // of the sign-in.
    const auto permit = auth.edit_gate.acquire();
    const auto accounts = list_claude_accounts(core);
    const auto* account = find_by(accounts, account_id, &AccountEntry::id);
    if (!account) return fail(account_gone_text);
    // Asking again for a sign-in that is under way succeeds and leaves its process alone.
    if (is_signing_in(auth, account_id)) return {};

    // Started before the mutex is taken, as it may wait. If it fails, the earlier sign-in is still
    // in place.
    auto login = TRY(start_login(core, program, *account));
    std::unique_lock lock(auth.mutex);
    // `at` throws for a missing key, so each listed account must have an entry in `states`.
    auto& state = auth.states.at(account->id);
    state.observed_windows.clear();
    state.last_run_before_sign_in = auth.run_counter;

    // Shuts out the tasks of the sign-in before. If that was number 4, this one is 5, and an
    // update that arrives with 4 is refused.
    const auto number = auth.sign_in.number + 1;
    // Cancelled but not joined: the old task may be waiting for the mutex held here, and a join
    // would then never end.
    auth.sign_in.task.cancel();
    auth.sign_in = {.account_id = account->id,
                    .attempt = SignInAttempt::Waiting,
                    .number = number,
                    .process_is_running = true};
    // The output is moved out before `login` itself moves into the watcher. This task is not kept
    // in the record, so a cancelled sign-in does not cancel the reading of the pipe.
    core.tasks.spawn("claude sign-in address",
                     [&core, output = std::move(login.output), number]() mutable {
                         read_sign_in_address(core, std::move(output), number);
                     });
    // Stored while the mutex is still held, so the watcher cannot update the record before it is
    // complete.
    auth.sign_in.task = core.tasks.spawn(
        "claude sign-in", [&core, program, account = *account, login = std::move(login), number] {
            watch_sign_in(core, program, account, login, number);
        });
    lock.unlock();
    signal_machine_info_changed(core);
    return {};
}

void cancel_claude_sign_in(Core& core, std::optional<std::string_view> account_id) {
    auto& auth = core.claude->auth;
    std::unique_lock lock(auth.mutex);
    // A failed or timed-out attempt is not Idle, so it passes and its outcome is cleared too.
    if (auth.sign_in.attempt == SignInAttempt::Idle) return;
    if (account_id && auth.sign_in.account_id != *account_id) return;
    // Raising the number keeps the stopped tasks from writing to the fresh record.
    const auto stopped = std::exchange(auth.sign_in, {.number = auth.sign_in.number + 1});
    lock.unlock();

    // The mutex is free by now, which the join needs: the task may have to take it before it can
    // end.
    stopped.task.cancel();
    stopped.task.join();
    signal_machine_info_changed(core);
}

Result<void> sign_in_from_terminal(Core& core) {
    // Comes first, so that without the program a running sign-in is not cancelled for nothing.
    const auto program = TRY(require_claude_binary(core));
    cancel_claude_sign_in(core);

    const auto script = core.config.data_home / "claude-sign-in.command";
    // Through the data folder that the start checked: never into a folder that took its place.
    TRY(run_blocking([&] {
        // The path is quoted because it may hold spaces, and `exec` puts Claude in the place of
        // the shell.
        return save_data_file(
            script,
            fmt::format("#!/bin/sh\nexec {} auth login\n", text::shell_quoted(program.native())),
            script_permissions);
    }));
    {
        auto& auth = core.claude->auth;
        std::lock_guard lock(auth.mutex);
        // Makes the account stale at once. Had it been checked ten seconds ago, an IfStale check
        // would otherwise pass over it for fifty more. The terminal's account must have an entry
        // here.
        lookup(auth.states, terminal_account_id)->checked_at.reset();
    }
    // Waits here for a terminal that fails at once, which costs this task no thread.
    if (!platform::run_in_terminal(script, agent_search_path(core)))
        return fail(
            "The terminal did not open. Sign in by running claude auth login in a terminal.");
    return {};
}

}  // namespace pelko::claude
