#include "base/environment.h"

#include <unistd.h>

#include "base/files.h"
#include "base/text.h"

namespace pelko {

Environment current_environment() {
    Environment variables;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (const auto halves = text::split_first(*entry, "=")) {
            variables.emplace(halves->before, halves->after);
        }
    }
    return variables;
}

std::optional<std::string> environment_variable(const char* name) {
    const char* value = getenv(name);
    if (!value) return std::nullopt;
    return value;
}

std::optional<Path> find_program(std::string_view name, std::string_view search_path) {
    for (std::string_view folder : text::split(search_path, ":")) {
        Path candidate = Path(folder) / name;
        if (!folder.empty() && files::is_executable(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace pelko
