/*
 * Pairs a phone in one run: it fetches an invite from the host, shows it as a QR code, polls until
 * the code is used or lapses, then has the user compare words and sends the approval. The invite's
 * raw code ties the steps together, since both the polls and the approval name it.
 */
#include <ostream>

#include "base/runtime.h"
#include "remote/account/account.h"
#include "remote/host/host_client.h"
#include "remote/host/invite_qr.h"

namespace pelko::host {
namespace {

namespace control = wire::control;

/// Waits until a phone has used the code.
Result<wire::PairingPoll> await_phone(const Invocation& invocation, const std::string& code) {
    while (true) {
        auto poll = TRY(ask_host_for<wire::PairingPoll>(invocation, control::PollPhone{code}));
        // Anything but CodeWaiting ends the loop, a lapsed code included, so the caller has to
        // tell the outcomes apart.
        if (!std::holds_alternative<wire::CodeWaiting>(poll)) return poll;
        sleep_for(poll_interval);
    }
}

/// The host's refusal, and where remote access is off, how to switch it on here.
std::unexpected<Error> with_way_on(Error refusal) {
    if (refusal.message == account::remote_off_text) {
        refusal.message += " Run 'pelko --host-cli enable'.";
    }
    return std::unexpected(std::move(refusal));
}

Result<void> pair(Invocation& invocation) {
    Console& console = invocation.console;
    const auto invite = ask_host_for<wire::PairingInvite>(invocation, control::Invite{});
    if (!invite) return with_way_on(invite.error());
    console.output << TRY(
        invite_qr_text(invite->raw_code, invite->qr, invite->expires_at, wall_now()));
    console.output << "Scan the code with the Pelko app on your phone.\nWaiting for the "
                      "phone\u2026\n";
    // The wait that follows can be long, and text still in the buffer would leave the user without
    // a code to scan.
    console.output.flush();

    const wire::PairingPoll poll = TRY(await_phone(invocation, invite->raw_code));
    const auto* ready = std::get_if<wire::PairingReady>(&poll);
    if (!ready) {
        return fail("The code expired before a phone used it. Run 'pelko --host-cli pair' again.");
    }
    console.output << fmt::format("The phone's words: {}\n", ready->fingerprint);
    // A no returns before any approval is sent to the host.
    if (!confirm(console, "Do they match the words on your phone?")) {
        return fail("The phone was not added.");
    }
    // The fingerprint goes back with the code, so that the approval names the very words the user
    // compared.
    TRY(ask_host(invocation, control::ApprovePhone{invite->raw_code, ready->fingerprint}));
    console.output << "The phone was added. See that it reaches this computer with 'pelko "
                      "--host-cli test'.\n";
    return {};
}

}  // namespace

Subcommand pair_command() {
    return {.name = "pair",
            .summary = "Add a phone to this computer's account by a QR code",
            .declare = without_options(pair)};
}

}  // namespace pelko::host
