#include <string>
#include <vector>

#include "app/shell/desktop_app.h"
#include "app/terminal/chat_list.h"
#include "remote/host/command_line.h"

int main(int argc, char** argv) {
    using namespace pelko;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!arguments.empty() && arguments.front() == "chats") return terminal::run_chat_list();
    if (!arguments.empty() && arguments.front() == "--host-cli") {
        return host::run_host_cli({arguments.begin() + 1, arguments.end()});
    }
    return shell::run_desktop_app(arguments, shell::embedded_assets(), platform::open_desktop);
}
