#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json/tag.h"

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

json::Form json_form(json::Tag<Folder>);
json::Form json_form(json::Tag<FolderListing>);

}  // namespace pelko::inline records
