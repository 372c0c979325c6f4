#pragma once

#include "base/paths.h"

namespace pelko::media {

/// Whether the path alone shows that the file holds keys, tokens, passwords or settings with such.
/// It does not ask the disk, and ignores letter case.
bool is_secret_path(const Path& path);

}  // namespace pelko::media
