#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "base/paths.h"
#include "core/records/card_parts.h"

namespace pelko::inline state {

/// The one form in which a card names a file, as a chip's target and in a link: with "." and ".."
/// and every symbolic link resolved, when the file is there. Reads the file system.
Path file_link_form(const Path& file);

/// The file that a chip's title names: a full path as it stands, any other in the chat's folder.
/// "sub/../notes.md" is "notes.md", and "v1..2.txt" is only a name. Reads nothing.
std::optional<Path> file_named(std::string_view title, const std::optional<Path>& folder);

/// Gives each file chip without a target the path of the file that its title names in the chat's
/// folder, in that form, if there is one and it lies inside the folder. A title that begins by
/// climbing out of the folder gets none, and so do a full path outside it and a symbolic link that
/// leads out of it. Reads files.
void resolve_file_chips(std::span<Chip> chips, const Path& folder);

}  // namespace pelko::inline state
