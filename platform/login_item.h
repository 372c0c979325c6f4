#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/paths.h"
#include "base/result.h"

/// Starting Pelko, with the argument "--login", when the user logs in.
namespace pelko::platform {

/// What the login item starts Pelko with, so that it opens without its window.
inline constexpr std::string_view login_argument = "--login";

/// The folder in which the desktop looks for the user's login items: the one in the user's own
/// configuration folder, which `config_home` names when it is an absolute path.
Path login_folder(const Path& user_home, const std::optional<Path>& config_home);

/// Our item's file in such a folder, and what it holds for a program.
Path login_item_file(const Path& folder);
std::string login_item_text(const Path& program);

/// Writes or removes the item. The error names the file or folder that could not be changed.
Result<void> set_login_item(const Path& folder, const Path& program, bool enabled);

}  // namespace pelko::platform
