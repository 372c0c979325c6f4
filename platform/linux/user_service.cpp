#include "platform/user_service.h"

#include "base/files.h"
#include "base/process.h"
#include "base/text.h"

namespace pelko::platform {
namespace {

constexpr auto manager_patience = 30s;

/// A word of a unit file in double quotes, where the manager's own specifiers are escaped too.
std::string unit_word(std::string_view word) {
    std::string quoted = "\"";
    for (const char c : word) {
        if (c == '\\' || c == '"') {
            quoted.push_back('\\');
            quoted.push_back(c);
        } else if (c == '\n') {
            quoted += R"(\n)";
        } else if (c == '%') {
            quoted += "%%";
        } else if (c == '$') {
            quoted += "$$";
        } else {
            quoted.push_back(c);
        }
    }
    return quoted + '"';
}

/// A line break would end the setting; the rest is the manager's to read.
std::string one_line(std::string_view text) {
    std::string line(text);
    std::ranges::replace(line, '\n', ' ');
    return line;
}

Result<void> ask_manager(std::vector<std::string> arguments, std::string_view search_path) {
    arguments.insert(arguments.begin(), "--user");
    const auto systemctl = find_program("systemctl", search_path);
    if (!systemctl) return fail("systemctl is not on the PATH");
    const auto words = text::join(arguments, " ");
    const auto run = run_program({.program = *systemctl,
                                  .arguments = std::move(arguments),
                                  .output = Stdio::Pipe,
                                  .errors = Stdio::Pipe},
                                 {.timeout = manager_patience});
    if (!run) return fail("systemctl {} failed: {}", words, run.error());
    if (!run->status.succeeded()) {
        return fail("systemctl {} failed ({}): {}", words, run->status.describe(),
                    text::trim(run->errors));
    }
    return {};
}

}  // namespace

Path user_service_folder(const Path& user_home, const Environment& environment) {
    const auto config = environment.find("XDG_CONFIG_HOME");
    const bool given = config != environment.end() && Path(config->second).is_absolute();
    return (given ? Path(config->second) : user_home / ".config") / "systemd/user";
}

std::string user_service_text(const UserService& service) {
    std::string command = unit_word(service.program.string());
    for (const auto& argument : service.arguments) command += " " + unit_word(argument);
    std::string text = fmt::format(
        "[Unit]\nDescription={}\n\n[Service]\nType=simple\nExecStart={}\nRestart=on-failure\n"
        "RestartSec=5\n",
        one_line(service.description), command);
    for (const auto& [name, value] : service.environment) {
        text += fmt::format("Environment={}\n", unit_word(name + "=" + value));
    }
    return text + "\n[Install]\nWantedBy=default.target\n";
}

bool has_user_service_manager(std::string_view search_path) {
    return bool(ask_manager({"show-environment"}, search_path));
}

Result<void> install_user_service(const UserService& service, const Path& folder,
                                  std::string_view search_path) {
    const Path file = folder / (service.name + ".service");
    if (auto made = files::create_folders(folder, 0700); !made) {
        return fail("could not create {}: {}", folder, made.error());
    }
    if (auto written = files::replace(file, user_service_text(service), 0644); !written) {
        return fail("could not write {}: {}", file, written.error());
    }
    TRY(ask_manager({"daemon-reload"}, search_path));
    TRY(ask_manager({"enable", service.name + ".service"}, search_path));
    return ask_manager({"restart", service.name + ".service"}, search_path);
}

Result<void> restart_user_service(const std::string& name, std::string_view search_path) {
    return ask_manager({"restart", name + ".service"}, search_path);
}

}  // namespace pelko::platform
