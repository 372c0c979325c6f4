/*
 * Asks the host once for its status and prints the answer, either as the JSON that arrived or as
 * lines of text. For text, `print_status` writes the host's own facts and leaves phones, devices
 * and the update to one helper each; parts that the status lacks are left out or replaced by a
 * placeholder.
 */
#include <CLI/CLI.hpp>
#include <ostream>

#include "remote/host/host_client.h"

namespace pelko::host {
namespace {

using wire::RemoteDevice;
using wire::RemoteStatus;

// The account and the error are added only when set, so the line may be the bare state or read
// "state, account fingerprint: error".
std::string phones_line(const RemoteStatus& remote) {
    std::string line = fmt::format("Phones    {}", json::name_of(remote.state));
    if (remote.account_fingerprint)
        line += fmt::format(", account {}", *remote.account_fingerprint);
    if (remote.error) line += fmt::format(": {}", *remote.error);
    return line;
}

// The user's alias comes before the device's own name, and the identifier stands in when neither
// is set. This computer is named as such whatever its connection says, and a device whose
// `connected` is unset counts as offline.
std::string device_line(const RemoteDevice& device) {
    const std::string name = device.alias.value_or(device.name.value_or(device.device_id));
    const std::string_view presence = device.me                  ? "this computer"
                                      : device.connected == true ? "online"
                                                                 : "offline";
    return fmt::format("  {}  {}, {}", name, json::name_of(device.kind), presence);
}

// Goes through the JSON form so that one piece of code covers all phases: the state is printed for
// each, and version and reason only where the phase has them. A new phase needs no change here as
// long as it keeps these field names.
std::string update_line(const wire::HostUpdate& update) {
    const json::Value value = json::to_value(update);
    std::string line = fmt::format("Update    {}", value["state"].string_or());
    if (const auto version = value["version"].as_string()) line += fmt::format(" {}", *version);
    if (const auto reason = value["reason"].as_string()) line += fmt::format(": {}", *reason);
    return line;
}

void print_status(Console& console, const wire::HostStatus& status) {
    std::ostream& out = console.output;
    out << fmt::format("Pelko {} on {}, process {}, {}\n", status.version, status.name, status.pid,
                       status.supervised ? "run by the user's service manager" : "run by hand");
    out << fmt::format("Folder    {}\n", status.folder.value_or("(none)"));
    out << fmt::format("Work      {}\n", status.busy ? "under way" : "none");
    out << phones_line(status.remote) << '\n';
    for (const RemoteDevice& device : status.remote.devices) out << device_line(device) << '\n';
    if (status.update) out << update_line(*status.update) << '\n';
    // A test without a reply is one whose card is still unanswered, which differs from no test at
    // all.
    if (status.phone_test) {
        out << fmt::format("Phone test {}\n", status.phone_test->reply
                                                  ? "answered at " + *status.phone_test->reply
                                                  : std::string("waiting for the phone"));
    }
    for (const auto& warning : status.warnings) out << "Warning   " << warning << '\n';
}

}  // namespace

Subcommand status_command() {
    return {.name = "status",
            .summary = "Show how the running host and its phones stand",
            .declare = [](CLI::App& command) -> RunSubcommand {
                auto as_json = std::make_shared<bool>(false);
                command.add_flag("--json", *as_json, "Print the status as JSON");
                return [as_json](Invocation& invocation) -> Result<void> {
                    const json::Value answer = TRY(ask_host(invocation, wire::control::Status{}));
                    // Printed before the answer is decoded, so `--json` also shows an answer that
                    // does not fit this program's HostStatus.
                    if (*as_json) {
                        invocation.console.output << json::to_text(answer) << '\n';
                        return {};
                    }
                    auto status = json::from_value<wire::HostStatus>(answer);
                    if (!status) return fail("The Pelko host answered something unreadable.");
                    print_status(invocation.console, *status);
                    return {};
                };
            }};
}

}  // namespace pelko::host
