/*
 * Puts a prompt to Claude Code as a one-off run, one usable account after another, and sorts what
 * comes back into an answer or a kind of failure. A run that fails for usage or sign-in has its
 * account marked, and the next account is tried. Once none is left, the readiness worked out
 * afresh from the accounts decides which failure the caller gets.
 */
#include "core/agents/claude/helper_runner.h"

#include "base/json/value.h"
#include "base/text.h"
#include "core/agents/claude/accounts.h"
#include "core/agents/claude/program.h"
#include "core/agents/claude/sign_in.h"
#include "core/messages/failures.h"
#include "core/readings/prompts.h"
#include "core/state/search_path.h"

namespace pelko::claude {
namespace {

using readings::HelperAnswer;
using readings::HelperFailure;
using readings::Readiness;

HelperFailure failure_of(const ProgramOutput& run) {
    // Looked for first: output that reads as both signed out and out of usage counts as signed
    // out.
    if (readings::says_signed_out(run.output)) return HelperFailure::SignedOut;
    const bool hit_limit = messages::looks_like_usage_limit(run.output) ||
                           messages::looks_like_usage_limit(run.errors);
    return hit_limit ? HelperFailure::OutOfUsage : HelperFailure::Other;
}

HelperAnswer answer_of(const ProgramOutput& run) {
    const auto result = json::parse(text::trim(run.output));
    // An exit status of success is not enough: a result with `is_error` true fails too, as does
    // output that is no JSON, and `failure_of` then searches the raw text for the reason.
    if (!result || !run.status.succeeded() || (*result)["is_error"].is_true())
        return std::unexpected(failure_of(run));
    // The object that follows the schema wins over the plain `result` text. With neither, the run
    // fails as `Other` though it ended well.
    if (const auto& structured = (*result)["structured_output"]; structured.is_object())
        return json::to_text(structured);
    if (auto text = (*result)["result"].copy_string()) return *std::move(text);
    return std::unexpected(HelperFailure::Other);
}

HelperAnswer run_claude_helper(Core& core, const Path& program, const AccountEntry& account,
                               std::string_view prompt) {
    auto command = claude_helper_command(core, program, account.folder);
    // clang-format off
    command.arguments = {
        "-p", "--no-session-persistence",
        "--output-format", "json",
        "--model", "haiku",
        "--tools", "", "--strict-mcp-config", "--disable-slash-commands",
        "--settings", R"({"disableAllHooks":true})",
        "--system-prompt", readings::reading_system_prompt(),
        "--json-schema", readings::reading_schema(),
    };
    // clang-format on
    return answer_of(
        TRY(readings::run_helper_program(core.config, std::move(command), std::string(prompt))));
}

Readiness accounts_readiness(Core& core) {
    if (!usable_claude_accounts(core).empty()) return Readiness::Ready;
    const bool any_signed_in =
        std::ranges::any_of(list_claude_accounts(core), [&](const AccountEntry& account) {
            // Only a definite `No` counts as signed out; any other state makes this `OutOfUsage`.
            return claude_account_signed_in(core, account.id) != SignInState::No;
        });
    return any_signed_in ? Readiness::OutOfUsage : Readiness::SignedOut;
}

}  // namespace

Readiness helper_readiness(Core& core) {
    return find_claude_binary(core, agent_search_path(core)) ? accounts_readiness(core)
                                                             : Readiness::Missing;
}

HelperAnswer ask_helper(Core& core, std::string_view prompt) {
    const auto program = find_claude_binary(core, agent_search_path(core));
    if (!program) return std::unexpected(HelperFailure::Other);

    bool saw_stale_auth = false;
    for (const auto& account : usable_claude_accounts(core)) {
        // Taken before the run starts, so that the marking below can place the run's verdict among
        // other sign-in checks.
        const auto run = claude_auth_next_seq(core);
        auto answer = run_claude_helper(core, *program, account, prompt);
        if (answer == std::unexpected(HelperFailure::OutOfUsage)) {
            mark_claude_account_out_of_usage(core, account.id);
        } else if (answer != std::unexpected(HelperFailure::SignedOut)) {
            // An answer ends the search, and so does `Other`: the remaining accounts are not tried
            // after it.
            return answer;
        } else if (!mark_claude_account_signed_out(core, account.id, run)) {
            // The mark was not taken and the account still does not read as signed out, so the run
            // and the record disagree.
            saw_stale_auth |= claude_account_signed_in(core, account.id) != SignInState::No;
        }
    }

    // Read after the loop, as the marks change it: with one account out of usage and another
    // signed out, this gives `OutOfUsage`.
    const auto left = accounts_readiness(core);
    if (left == Readiness::SignedOut) return std::unexpected(HelperFailure::SignedOut);
    return std::unexpected(saw_stale_auth && left == Readiness::Ready ? HelperFailure::StaleAuth
                                                                      : HelperFailure::OutOfUsage);
}

void refresh_stale_sign_ins(Core& core) {
    if (const auto program = find_claude_binary(core, agent_search_path(core))) {
        refresh_account_sign_ins(core, *program, Recheck::IfStale);
    }
}

std::string out_of_usage_subject(Core& core) {
    const auto accounts = out_of_usage_accounts_label(core);
    return accounts.text + (accounts.is_plural ? " are" : " is");
}

}  // namespace pelko::claude
