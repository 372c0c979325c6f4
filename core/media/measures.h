#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/media/opening.h"

/// What another device needs to lay a file out before it has fetched it.
namespace pelko::media {

/// Whatever could not be found out cheaply is absent.
struct MediaMetadata {
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::uint32_t> duration_sec;
    std::optional<std::uint32_t> pages;

    bool operator==(const MediaMetadata&) const = default;
};

/// Measures a file for a listing. A picture is only judged by its header, so it costs no tool.
MediaMetadata measure_file(const Descriptor& file, FileKind kind, std::uint64_t size,
                           const std::string& tool_path);

/// The same for a file that is about to be sent, where a tool is also asked about a picture.
MediaMetadata probe_media_metadata(const OpenedMedia& media);

}  // namespace pelko::media
