#include "core/agent_files/hooks/hook_command.h"

#include <algorithm>

#include "base/environment.h"
#include "base/json/codec.h"
#include "base/text.h"

namespace pelko::hook_files {
namespace {

std::string quoted_path(const Path& path) {
    return shell_quote_arg(text::lossy_utf8(path.native()));
}

}  // namespace

std::optional<Path> custom_data_dir(const Path& data_folder) {
    // The hook finds the usual folder from the same home; without one it is told the folder.
    const auto home = home_folder();
    if (home && paths::same_components(data_folder, *home / ".pelko")) return std::nullopt;
    return data_folder;
}

Result<void> check_hook_program(const HookProgram& program) {
    const auto check = [](const Path& path, std::string_view what) -> Result<void> {
        if (text::is_valid_utf8(path.native())) return {};
        return fail(
            "{} lies at {}, a path that is not all UTF-8, which the agents' settings cannot hold. "
            "Move it to a folder whose name is UTF-8, then connect again.",
            what, text::lossy_utf8(path.native()));
    };
    TRY(check(program.path, "Pelko's hook program"));
    if (program.data_folder) TRY(check(*program.data_folder, "Pelko's data folder"));
    return {};
}

std::string hook_shell_command(const HookProgram& program, AgentKind agent) {
    const auto variable =
        program.data_folder ? fmt::format("PELKO_HOME={} ", quoted_path(*program.data_folder)) : "";
    // The shell gives way to the hook, whose parent is then the agent itself: a hook that waits
    // sees the agent go, where the shell would have stayed with it.
    return fmt::format("[ -x {0} ] || exit 0; {1}exec {0} {2}", quoted_path(program.path), variable,
                       json::name_of(agent));
}

std::string shell_quote_arg(std::string_view word) {
    const bool is_plain = std::ranges::all_of(word, [](char c) {
        return text::is_ascii_alphanumeric(c) || std::string_view("/._-+").contains(c);
    });
    // An empty word unquoted would be no word at all.
    return is_plain && !word.empty() ? std::string(word) : text::shell_quoted(word);
}

}  // namespace pelko::hook_files
