#pragma once

#include <string_view>

#include "base/paths.h"

namespace pelko::test {

/// A program of this build, such as "pelko-hook".
Path built_program(std::string_view name);

/// A file that the build made, by its path from the top of the build tree.
Path built_file(std::string_view path);

}  // namespace pelko::test
