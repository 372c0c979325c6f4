#pragma once

#include <optional>
#include <string>

#include "core/media/dimensions.h"
#include "core/media/opening.h"

namespace pelko::media {

/// Small enough to go to a phone inside a message.
inline constexpr size_t thumbnail_limit_bytes = 64 << 10;

struct Thumbnail {
    std::string mime;
    std::string bytes;
    std::optional<Dimensions> dimensions;
};

/// A JPEG of a picture, of an early frame of a video or of a PDF's first page, at most 480 pixels
/// each way. A small picture that no tool can convert stands for itself. The error is a sentence
/// for the user.
Result<Thumbnail> make_thumbnail(const OpenedMedia& media);

}  // namespace pelko::media
