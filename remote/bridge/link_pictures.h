#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The small pictures that a phone shows beside a link: decoded under tight limits, scaled to fit
/// 96 × 96 and sent as PNG.
namespace pelko::bridge {

/// Decoded samples, row after row, without padding.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 0;  ///< 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA.
    std::vector<uint8_t> samples;

    bool operator==(const Picture&) const = default;
};

/// What a decoder may take, against pictures made to exhaust it.
struct PictureLimits {
    uint32_t most_width = 3072;
    uint32_t most_height = 3072;
    size_t most_bytes = 32 << 20;
};

/// Reads a PNG, JPEG, WebP, BMP or ICO picture, told apart by its first bytes alone.
std::optional<Picture> decode_picture(std::string_view bytes, const PictureLimits& limits = {});

/// Fits the picture into a square box of `side` pixels, enlarging a smaller one.
Picture scale_to_fit(const Picture& picture, uint32_t side);

std::optional<std::string> encode_png(const Picture& picture);

/// The base64 PNG of at most 96 × 96 pixels and 49,152 bytes, or nothing. Pictures narrower or
/// lower than 12 pixels are refused.
std::optional<std::string> make_link_thumbnail(std::string_view bytes);

}  // namespace pelko::bridge
