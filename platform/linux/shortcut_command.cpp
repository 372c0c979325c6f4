#include "platform/desktop_services.h"

#include <algorithm>

#include "base/text.h"
#include "platform/running_program.h"

namespace pelko::platform {
namespace {

/// What a shell reads as one plain word, so that the command stays easy to read and to copy.
bool is_plain_word(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return text::is_ascii_alphanumeric(c) ||
               std::string_view("/._+-").find(c) != std::string_view::npos;
    });
}

}  // namespace

Result<std::string> shortcut_command() {
    return shortcut_command(TRY(running_program()).native());
}

std::string shortcut_command(const std::string& program) {
    const std::string word = is_plain_word(program) ? program : text::shell_quoted(program);
    return word + " " + std::string(shortcut_argument);
}

std::string launcher_command(std::string_view command) {
    return text::replace_all(command, "%", "%%");
}

}  // namespace pelko::platform
