/*
 * Works on folder paths as plain text, without looking at the disk; parent_key and key_is_inside
 * expect keys as folder_key writes them.
 */
#include "core/projects/folder_key.h"

#include "base/text.h"

namespace pelko::projects {

std::string folder_key(std::string_view folder) {
    std::string key = folder.starts_with('/') ? "/" : "";
    for (const auto part : text::split(folder, "/")) {
        // A ".." part is kept: "/a//./b/" gives "/a/b", but "/a/../b" stays as it is.
        if (part.empty() || part == ".") continue;
        if (!key.empty() && !key.ends_with('/')) key += '/';
        key += part;
    }
    return key;
}

std::optional<std::string_view> parent_key(std::string_view key) {
    if (key.empty() || key == "/") return std::nullopt;
    const size_t slash = key.rfind('/');
    if (slash == key.npos) return "";
    // For "/a" the slash is at 0, and the minimum length of 1 keeps the root "/".
    return key.substr(0, std::max<size_t>(slash, 1));
}

bool key_is_inside(std::string_view key, std::string_view outer_key) {
    const auto rest = text::strip_prefix(key, outer_key);
    // The slash test keeps "/ab" from counting as inside "/a".
    return rest && !outer_key.empty() &&
           (rest->empty() || rest->starts_with('/') || outer_key == "/");
}

std::string_view last_path_component(std::string_view folder) {
    const auto trimmed = folder.substr(0, folder.find_last_not_of('/') + 1);
    return trimmed.empty() ? folder : trimmed.substr(trimmed.rfind('/') + 1);
}

}  // namespace pelko::projects
