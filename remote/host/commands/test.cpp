/*
 * Checks the way to a phone and back: the host posts a test card and returns its identifier, and
 * the status is then polled until that card has a reply or its lifetime has passed. An error from
 * any poll ends the test at once.
 */
#include <ostream>

#include "base/runtime.h"
#include "core/setup/phone_test.h"
#include "remote/host/host_client.h"

namespace pelko::host {
namespace {

namespace control = wire::control;

/// The time of the phone's answer to the card, once there is one.
Result<std::optional<std::string>> answer_to(const Invocation& invocation,
                                             const std::string& card_id) {
    const auto status = TRY(ask_host_for<wire::HostStatus>(invocation, control::Status{}));
    // A newer test replaces the card in the status, and its reply must not pass for an answer to
    // this one. No test, another card and no reply yet all look the same to the caller.
    if (!status.phone_test || status.phone_test->card_id != card_id) return std::nullopt;
    return status.phone_test->reply;
}

Result<void> test_phone(Invocation& invocation) {
    Console& console = invocation.console;
    const auto card_id = TRY(ask_host_for<std::string>(invocation, control::Probe{}));
    console.output << "A test card is on its way to your phone. Tap Send reply on it.\n"
                   << std::flush;
    // The steady clock keeps the wait at its length when the system time is changed.
    const Instant deadline = steady_now() + setup::phone_test_lifetime;
    while (steady_now() < deadline) {
        if (const auto answered = TRY(answer_to(invocation, card_id))) {
            console.output << fmt::format("The phone answered at {}: it reaches this computer.\n",
                                          *answered);
            return {};
        }
        sleep_for(poll_interval);
    }
    return fail("No phone answered the test card before it expired.");
}

}  // namespace

Subcommand test_command() {
    return {.name = "test",
            .summary = "Send a test card to your phones, and wait for the answer",
            .declare = without_options(test_phone)};
}

}  // namespace pelko::host
