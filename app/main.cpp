#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/entry.h"
#include "app/terminal/chat_list.h"
#include "base/shared_library.h"
#include "base/text.h"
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
  pelko --help       shows this
)";

bool asks_for_help(const std::vector<std::string>& arguments) {
    return !arguments.empty() && (arguments.front() == "--help" || arguments.front() == "-h");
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
    if (asks_for_help(arguments)) {
        std::fputs(usage.data(), stdout);
        return EXIT_SUCCESS;
    }
    if (!arguments.empty() && arguments.front() == "chats") return terminal::run_chat_list();
    if (!arguments.empty() && arguments.front() == "--host-cli") {
        return host::run_host_cli({arguments.begin() + 1, arguments.end()});
    }
    return run_desktop_app(argc - 1, argv + 1);
}
