#pragma once

#include <string>

#include "base/paths.h"

namespace pelko::test {

/// Runs statements on an agent's SQLite database, which is made with its folder if need be. Throws
/// when one fails.
void run_sql(const Path& database, const std::string& sql);

}  // namespace pelko::test
