#pragma once

#include <span>

#include "base/paths.h"
#include "core/records/card_parts.h"

namespace pelko::inline state {

/// Gives each file chip without a target the full path of the file that its title names in the
/// chat's folder, if there is one. A title with ".." anywhere in it gets none. Reads files.
void resolve_file_chips(std::span<Chip> chips, const Path& folder);

}  // namespace pelko::inline state
