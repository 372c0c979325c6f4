#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelko::projects {

/// The folder without repeated or trailing slashes and "." parts, so that two spellings of one
/// folder are the same text.
std::string folder_key(std::string_view folder);

/// The key of the folder above; nothing for the root and for the empty key.
std::optional<std::string_view> parent_key(std::string_view key);

/// Whether the first key names the second folder or one below it.
bool key_is_inside(std::string_view key, std::string_view outer_key);

/// The name under which a folder is shown: its last component, else the whole text.
std::string_view last_path_component(std::string_view folder);

}  // namespace pelko::projects
