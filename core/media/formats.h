#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/records/file_ref.h"

/// The files that agents name in their messages: finding them, deciding whether they may be shown,
/// and reading them. Whatever here touches the disk or runs a tool blocks, and belongs on a worker.
namespace pelko::media {

inline constexpr std::uint64_t text_limit_bytes = 256 << 10;
inline constexpr std::uint64_t html_limit_bytes = 2 << 20;
inline constexpr std::uint64_t media_limit_bytes = 95 << 20;

struct Format {
    FileKind kind;
    std::string_view mime;

    bool operator==(const Format&) const = default;
};

/// What a file of that name claims to be. Nothing for an extension that is never shown.
std::optional<Format> format_of_name(std::string_view path);
std::optional<FileKind> kind_of_name(std::string_view path);

/// Whether the kind is read as text, and so can be searched for secrets.
constexpr bool is_textual(FileKind kind) {
    return kind == FileKind::Html || kind == FileKind::Text;
}

constexpr std::uint64_t size_limit(FileKind kind) {
    if (!is_textual(kind)) return media_limit_bytes;
    return kind == FileKind::Html ? html_limit_bytes : text_limit_bytes;
}

inline constexpr size_t sniffed_bytes = 32;

/// What a picture, a video or a PDF really is, by its first bytes.
std::optional<Format> sniff_media_format(std::string_view head, std::uint64_t file_size,
                                         std::string_view extension);

}  // namespace pelko::media
