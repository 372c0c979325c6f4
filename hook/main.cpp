// pelko-hook: what the agents' hook entries run.
//
//     pelko-hook AGENT               forwards the event on standard input to the application
//     pelko-hook AGENT wait          the same, for an answer that may take hours
//     pelko-hook antigravity bridge  relays calls to the editor's language server
//
// The application's answer becomes the hook's output and exit status. Whenever there is none, the
// hook prints nothing and exits with 0, so that the agent carries on as if it were not installed.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "hook/bridge.h"
#include "hook/request.h"
#include "hook/wait_mode.h"

namespace pelko::hook {
namespace {

/// A standard stream that the agent left closed stays of no use, and keeps its number: otherwise
/// the application's socket could take it, and an answer meant for the agent would go back to the
/// application as if the agent had been given it.
void hold_closed_standard_streams() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Open the other way round, so that using it fails as using a closed one does.
        const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) ::close(held);
    }
}

int run(std::string_view agent_argument, std::string_view mode) {
    const Parent parent;
    const auto agent = agent_from_word(agent_argument);
    const auto data_dir = resolve_data_dir();
    if (!agent || !data_dir) return 0;
    if (agent == Agent::Antigravity && mode == "bridge") {
        run_bridge(*data_dir, parent);
        return 0;
    }
    // The application hears from the agents that it starts itself in another way.
    if (environment_text("PELKO_INTERNAL") == "1") return 0;
    // An event longer than the application takes gets nothing from it. The agent may still be
    // writing it, so the rest is read and dropped: the agent never waits on a full pipe, and the
    // hook's memory stays the same whatever the length.
    const auto read = read_to_end(STDIN_FILENO, app_request_limit);
    if (!read) {
        drain(STDIN_FILENO);
        return 0;
    }
    // What the hook looks for in the event, such as whether the agent asks for a permission, is
    // found in the text that the application will read.
    const auto event = clean_event(*read);
    return mode == "wait" ? wait_for_answer(*agent, *data_dir, event, parent)
                          : forward_event(*agent, *data_dir, event, parent);
}

}  // namespace
}  // namespace pelko::hook

int main(int argc, char** argv) {
    using namespace pelko::hook;
    std::signal(SIGPIPE, SIG_IGN);
    hold_closed_standard_streams();
    const int status = run(argc > 1 ? argv[1] : "", argc > 2 ? argv[2] : "");
    // The bridge's threads may still be running, so nothing may be torn down.
    std::_Exit(status);
}
