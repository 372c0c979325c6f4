/*
 * Joins this computer to an account by way of the running host: it starts a join, shows the code,
 * waits for a decision and confirms. The host does each step on request, and the raw code from the
 * first reply names the join when polling and confirming. Before confirming an approval, the user
 * compares the account's words with those on the approving device, and a no ends the join.
 */
#include <ostream>

#include "base/runtime.h"
#include "remote/host/host_client.h"
#include "remote/host/invite_qr.h"

namespace pelko::host {
namespace {

namespace control = wire::control;

// The result of the cancel is dropped so that the caller's message reaches the user even when the
// cancel fails.
Result<void> give_up(const Invocation& invocation, std::string message) {
    (void)ask_host(invocation, control::CancelJoin{});
    return fail(std::move(message));
}

/// Waits until a device of the account has decided on the code.
Result<wire::JoinPoll> await_decision(const Invocation& invocation, const std::string& code) {
    while (true) {
        auto poll = TRY(ask_host_for<wire::JoinPoll>(invocation, control::PollJoin{code}));
        // Waiting is the one answer that keeps the loop going; expiry and approval go back to the
        // caller, and a failed request leaves through TRY.
        if (!std::holds_alternative<wire::CodeWaiting>(poll)) return poll;
        sleep_for(poll_interval);
    }
}

Result<void> join(Invocation& invocation) {
    Console& console = invocation.console;
    const auto start = TRY(ask_host_for<wire::JoinStart>(invocation, control::StartJoin{}));
    console.output << TRY(invite_qr_text(start.raw_code, "pelko://computer?c=" + start.raw_code,
                                         start.expires_at, wall_now()));
    console.output << fmt::format(
        "This computer's words: {}\n"
        "Scan the code on your paired phone (Settings \u203a Computers \u203a Add a computer), or "
        "enter it on another computer (Devices \u203a Add a computer \u203a Enter code).\n"
        "Waiting for approval\u2026\n",
        start.fingerprint);
    // Without the flush the code could stay in the buffer while the loop below waits for someone
    // to scan it.
    console.output.flush();

    const wire::JoinPoll decision = TRY(await_decision(invocation, start.raw_code));
    if (std::holds_alternative<wire::CodeExpired>(decision)) {
        return give_up(invocation,
                       "The code expired before it was approved. Run 'pelko "
                       "--host-cli join' again.");
    }
    if (const auto* approved = std::get_if<wire::JoinApproved>(&decision)) {
        console.output << fmt::format("The account's words: {}\n", approved->account_fingerprint);
        if (!confirm(console, "Do they match the words on the device that approved?")) {
            return give_up(invocation, "This computer did not join the account.");
        }
    }
    const auto joined =
        TRY(ask_host_for<wire::JoinPoll>(invocation, control::ConfirmJoin{start.raw_code}));
    const auto* entered = std::get_if<wire::Joined>(&joined);
    if (!entered) return fail("Join wasn't confirmed");
    console.output << fmt::format("This computer has joined the account {}.\n",
                                  entered->account_fingerprint);
    return {};
}

}  // namespace

Subcommand join_command() {
    return {.name = "join",
            .summary = "Add this computer to the account of your phone or another computer",
            .declare = without_options(join)};
}

}  // namespace pelko::host
