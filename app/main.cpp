#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/entry.h"
#include "app/terminal/chat_list.h"
#include "base/distribution.h"
#include "base/shared_library.h"
#include "base/text.h"
#include "base/utility.h"
#include "platform/desktop_services.h"
#include "platform/login_item.h"
#include "platform/running_program.h"
#include "remote/host/command_line.h"

namespace {

using namespace pelko;

constexpr std::string_view usage =
    R"(Pelko gathers your coding agents' chats and turns whatever needs you into cards.

Usage:
  pelko              opens Pelko's window, or brings back the one that is open
  pelko --popout     opens the top card over whatever you are doing, for a key that you bind
  pelko chats        lists, searches and archives chats in this terminal
  pelko --host-cli   runs Pelko without its window; pelko --host-cli --help lists its commands
  pelko --version    shows which Pelko this is
  pelko --help       shows this
)";

/// A command line that gives the usage its own exit status.
constexpr int usage_error = 2;

constexpr std::string_view host_cli_argument = "--host-cli";

bool asks_for(const std::vector<std::string>& arguments,
              std::initializer_list<std::string_view> names) {
    return !arguments.empty() && contains(names, arguments.front());
}

/// The window takes no option but these: the login item's, and the one with which the desktop's
/// binding of the shortcut starts us. Any other word starts the window as none would, as the
/// modes' names do after the first argument: only the first chooses the mode.
std::optional<std::string_view> unknown_desktop_option(const std::vector<std::string>& arguments) {
    for (size_t at = 0; at < arguments.size(); ++at) {
        const std::string_view argument = arguments[at];
        const bool known = argument == platform::login_argument ||
                           argument == platform::shortcut_argument ||
                           (at > 0 && argument == host_cli_argument);
        if (argument.starts_with('-') && !known) return argument;
    }
    return std::nullopt;
}

/// The desktop application's module, beside the program: bin/pelko opens lib/pelko/....
Result<desktop::Entry*> desktop_entry() {
    const Path program = TRY(platform::running_program());
    const Path module = program.parent_path().parent_path() / desktop::module_path;
    const auto library = SharedLibrary::open(module);
    if (!library) {
        // The loader's words mostly begin with the file's path already.
        const std::string reason = library.error().message;
        const auto own = text::strip_prefix(reason, module.native() + ": ");
        return fail("cannot open {}: {}", module, own.value_or(reason));
    }
    return library->function<desktop::Entry>(desktop::entry_name);
}

int run_desktop_app(int argc, char** argv) {
    const auto entry = desktop_entry();
    if (!entry) {
        std::fprintf(stderr, "Pelko: the desktop application cannot start: %s\n",
                     entry.error().message.c_str());
        return EXIT_FAILURE;
    }
    return (*entry)(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (asks_for(arguments, {"--help", "-h"})) {
        std::fputs(usage.data(), stdout);
        return EXIT_SUCCESS;
    }
    if (asks_for(arguments, {"--version"})) {
        std::printf("Pelko %.*s\n", int(distribution::version.size()),
                    distribution::version.data());
        return EXIT_SUCCESS;
    }
    if (asks_for(arguments, {"chats"})) return terminal::run_chat_list();
    if (asks_for(arguments, {host_cli_argument})) {
        return host::run_host_cli({arguments.begin() + 1, arguments.end()});
    }
    if (const auto unknown = unknown_desktop_option(arguments)) {
        std::fprintf(stderr, "Pelko: unknown option %.*s\n\n%s", int(unknown->size()),
                     unknown->data(), usage.data());
        return usage_error;
    }
    return run_desktop_app(argc - 1, argv + 1);
}
