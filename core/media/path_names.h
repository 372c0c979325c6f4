#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/text.h"

namespace pelko::media {

using Names = std::span<const std::string>;

/// The names that a path is made of, in ASCII lower case, without its root, "." and "..".
inline std::vector<std::string> lower_names(const Path& path) {
    std::vector<std::string> names;
    for (const auto name : text::split(path.native(), "/")) {
        if (!name.empty() && name != "." && name != "..") names.push_back(text::ascii_lower(name));
    }
    return names;
}

}  // namespace pelko::media
