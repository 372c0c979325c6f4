#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/tag.h"

namespace pelko::inline records {

enum class FileKind : std::uint8_t { Image, Video, Pdf, Html, Text };

/// A file that a card or a thread item refers to. One that is gone has no id, size or version.
struct FileRef {
    std::string id;
    FileKind kind = FileKind::Image;
    std::string name;
    std::string mime;
    std::uint64_t size = 0;
    std::string version;
    std::optional<bool> gone;
    std::optional<bool> deliverable;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::uint32_t> duration_sec;
    std::optional<std::uint32_t> pages;
    // How the reference was found in the agent's text.
    std::optional<std::string> match_text;
    std::optional<std::string> match_target;
    std::optional<std::string> match_abs;
    std::optional<std::string> path_tag;
    bool operator==(const FileRef&) const = default;
};

json::Form json_form(json::Tag<FileKind>);
json::Form json_form(json::Tag<FileRef>);

}  // namespace pelko::inline records
