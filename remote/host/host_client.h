#pragma once

#include <string_view>

#include "base/json/codec.h"
#include "remote/host/control_socket.h"
#include "remote/host/subcommand.h"
#include "remote/wire/joining.h"
#include "remote/wire/remote_status.h"

/// What the subcommands that talk to the running host share.
namespace pelko::host {

/// Between two questions to the host while the user does something elsewhere.
inline constexpr auto poll_interval = 2s;

Result<json::Value> ask_host(const Invocation& invocation, const wire::ControlRequest& request);

/// The answer as the record that the request gives.
template <class T>
Result<T> ask_host_for(const Invocation& invocation, const wire::ControlRequest& request) {
    const json::Value answer = TRY(ask_host(invocation, request));
    auto record = json::from_value<T>(answer);
    if (!record) return fail("The Pelko host answered something unreadable: {}", record.error());
    return record;
}

/// A subcommand's run that sends the host one request and then prints `done` as a line.
RunSubcommand ask_host_and_say(wire::ControlRequest request, std::string_view done);

/// Asks a question that "y" or "yes" answers; anything else, and the end of input, is a no.
bool confirm(Console& console, std::string_view question);

/// A line for each text of a JSON array.
void print_lines(Console& console, const json::Value& lines);

}  // namespace pelko::host
