#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/paths.h"

namespace pelko {

using Environment = std::map<std::string, std::string, std::less<>>;

/// This process's own variables.
Environment current_environment();
std::optional<std::string> environment_variable(const char* name);

/// The first executable file of that name in the folders of a PATH value.
std::optional<Path> find_program(std::string_view name, std::string_view search_path);

}  // namespace pelko
