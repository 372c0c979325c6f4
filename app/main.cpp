#include <string>
#include <vector>

#include "app/shell/desktop_app.h"
#include "app/terminal/chat_list.h"
#include "base/log.h"

int main(int argc, char** argv) {
    using namespace pelko;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const std::string mode = arguments.empty() ? "" : arguments.front();
    if (mode == "chats") return terminal::run_chat_list();
    if (mode == "--host-cli") {
        // Asked for from a terminal or a script, so it must never open a window instead.
        log_line("Pelko: the host command line is not part of this build");
        return EXIT_FAILURE;
    }
    return shell::run_desktop_app(arguments, shell::embedded_assets(), platform::open_desktop);
}
