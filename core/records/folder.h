#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pelko::inline records {

/// An entry of a folder picker.
struct Folder {
    std::string name;
    std::string path;
    bool operator==(const Folder&) const = default;
};

/// The sub-folders of a folder.
struct FolderListing {
    std::string path;
    std::string name;
    std::optional<std::string> parent;  ///< None at the top of what may be browsed.
    std::vector<Folder> folders;
    bool truncated = false;
    bool operator==(const FolderListing&) const = default;
};

}  // namespace pelko::inline records
