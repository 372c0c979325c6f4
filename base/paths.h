#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelko {
using Path = std::filesystem::path;
}

/// Forms of paths. "Components" ignore repeated and trailing separators and interior "." parts.
namespace pelko::paths {

bool same_components(const Path& a, const Path& b);
/// What follows `folder` in `path`, compared by whole components; empty for the folder itself.
std::optional<Path> strip_folder(const Path& path, const Path& folder);
bool is_inside(const Path& path, const Path& folder);

/// The last component, unless there is none or it is "..".
std::optional<std::string> file_name(const Path& path);
/// The file name's extension in lower case, without its dot. ".env" and "name." have none.
std::optional<std::string> path_extension(const Path& path);
/// Whether the text can only name an entry directly inside a folder.
bool is_plain_name(std::string_view text);

/// Drops "." and resolves ".." without asking the file system. "a/.." gives the empty path.
Path normalize_path(const Path& path);
/// The path with every symbolic link resolved, when it names something.
std::optional<Path> real_path(const Path& path);
/// The name under which the kernel knows an absolute path, or would once its missing last
/// components were made. A final symbolic link is not followed.
std::optional<Path> kernel_path(const Path& path);
/// Appends the path's lexical and kernel forms, where the list lacks them.
void add_unique_path(std::vector<Path>& list, const Path& path);

}  // namespace pelko::paths

template <>
struct fmt::formatter<pelko::Path> : fmt::formatter<std::string_view> {
    auto format(const pelko::Path& path, format_context& context) const {
        return formatter<std::string_view>::format(path.native(), context);
    }
};
