#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/paths.h"
#include "base/result.h"

namespace pelko {

using Environment = std::map<std::string, std::string, std::less<>>;

/// This process's own variables.
Environment current_environment();
std::optional<std::string> environment_variable(const char* name);

/// The user's home folder from a value of HOME: the value as it is, or the home that the user
/// database gives where HOME is not set. An empty or relative HOME, or none at all, fails with a
/// sentence that names it: a home taken from it would be whatever folder the program was started
/// in, or the root.
Result<Path> home_folder(const std::optional<std::string>& home_variable);
/// The same, for this process's own HOME.
Result<Path> home_folder();

/// The first executable file of that name in the folders of a PATH value.
std::optional<Path> find_program(std::string_view name, std::string_view search_path);

}  // namespace pelko
