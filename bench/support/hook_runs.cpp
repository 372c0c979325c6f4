#include "bench/support/hook_runs.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "base/files.h"

namespace pelko::bench {

std::string pre_tool_use_event(std::string_view chat_id) {
    return fmt::format(
        R"({{"session_id":"{}","cwd":"/home/me/project","permission_mode":"default",)"
        R"("hook_event_name":"PreToolUse","tool_name":"Bash",)"
        R"("tool_input":{{"command":"make test"}}}})",
        chat_id);
}

void run_as_hook(std::string program, const Path& home) {
    std::string agent = "claude", variable = "HOME=" + home.string();
    char* const arguments[] = {program.data(), agent.data(), nullptr};
    char* const environment[] = {variable.data(), nullptr};
    const auto input = files::open_to_read(home / "event").value();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.get(), STDIN_FILENO);
    pid_t child = 0;
    int status = posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environment);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0 || waitpid(child, &status, 0) != child || status != 0) {
        throw std::runtime_error(program + " failed");
    }
}

}  // namespace pelko::bench
