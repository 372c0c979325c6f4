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
    const std::string program = TRY(running_program()).native();
    const std::string word = is_plain_word(program) ? program : text::shell_quoted(program);
    return word + " " + std::string(shortcut_argument);
}

}  // namespace pelko::platform
