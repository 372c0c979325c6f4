#pragma once

#include <fmt/format.h>

#include <string_view>

namespace pelko {

/// Writes the text and a line break to standard error, in one piece. Control characters in the text
/// are written as escapes, so that what another program or device sent cannot start a line of its
/// own or command the terminal.
void write_log_line(std::string_view line);

/// `log_line("pelko: could not replace {}: {}", path, error);`
template <class... Args>
void log_line(fmt::format_string<Args...> format, Args&&... args) {
    write_log_line(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace pelko
