#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelko::media {

struct Dimensions {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const Dimensions&) const = default;
};

/// The size in pixels that the first bytes of a PNG, GIF, WebP or JPEG picture state.
std::optional<Dimensions> image_dimensions(std::string_view bytes);

/// The largest number of pages that a page tree in this piece of a PDF states.
std::optional<std::uint32_t> pdf_page_count(std::string_view bytes);

}  // namespace pelko::media
