#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/media/dimensions.h"
#include "core/media/opening.h"

namespace pelko::media {

/// Small enough to go to a phone inside a message.
inline constexpr size_t thumbnail_limit_bytes = 64 << 10;
/// The most that a picture or a PDF may hold for a tool to make its thumbnail.
inline constexpr std::uint64_t thumbnail_input_limit_bytes = 95 << 20;

struct Thumbnail {
    std::string mime;
    std::string bytes;
    std::optional<Dimensions> dimensions;
};

/// A JPEG of a picture, of an early frame of a video or of a PDF's first page, at most 480 pixels
/// each way. A small picture that no tool can convert stands for itself. A picture or a PDF that is
/// empty or above the input limit by now goes to no tool; a tool reads only what a frame of a video
/// needs, whatever its size. The error is a sentence for the user.
Result<Thumbnail> make_thumbnail(const OpenedMedia& media);

/// Whether the open file, as it is now, may be given to a tool: it holds at least one byte and at
/// most the input limit. The file may have changed since it was opened and checked.
Result<void> check_thumbnail_input(const Descriptor& file);

}  // namespace pelko::media
