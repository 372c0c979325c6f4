/*
 * Wraps the control socket and the console for subcommands: requests go to the host of the
 * invocation's data folder, and replies or questions become lines of text.
 */
#include "remote/host/host_client.h"

#include <istream>
#include <ostream>

#include "base/text.h"

namespace pelko::host {

Result<json::Value> ask_host(const Invocation& invocation, const wire::ControlRequest& request) {
    return send_control_request(invocation.config.data_home, request);
}

// The run keeps the request but only a view of done, whose text must outlive it.
RunSubcommand ask_host_and_say(wire::ControlRequest request, std::string_view done) {
    return [request = std::move(request), done](Invocation& invocation) -> Result<void> {
        TRY(ask_host(invocation, request));
        invocation.console.output << done << '\n';
        return {};
    };
}

bool confirm(Console& console, std::string_view question) {
    console.output << question << " [y/N] " << std::flush;
    std::string line;
    if (!std::getline(console.input, line)) {
        // No Enter ended the prompt's line here, so it is ended now.
        console.output << '\n';
        return false;
    }
    const std::string answer = text::ascii_lower(text::trim(line));
    return answer == "y" || answer == "yes";
}

void print_lines(Console& console, const json::Value& lines) {
    for (const auto& line : lines.elements()) console.output << line.string_or() << '\n';
}

}  // namespace pelko::host
