/*
 * Reads picture sizes and PDF page counts straight from header bytes, without decoding anything.
 * stated_dimensions picks the reader by signature, and image_dimensions turns a zero on either
 * side into no answer.
 */
#include "core/media/dimensions.h"

#include <algorithm>

#include "base/text.h"
#include "core/media/bytes.h"

namespace pelko::media {
namespace {

// Each reader gives a zero for what it cannot find.

Dimensions png_dimensions(std::string_view bytes) {
    // The signature, the chunk's length and its type take 16 bytes; width and height follow with 4
    // each, hence 24.
    if (bytes.size() < 24 || bytes_at(bytes, 12, 4) != "IHDR") return {};
    return {big_endian(bytes, 16, 4), big_endian(bytes, 20, 4)};
}

Dimensions gif_dimensions(std::string_view bytes) {
    if (bytes.size() < 10) return {};
    return {little_endian(bytes, 6, 2), little_endian(bytes, 8, 2)};
}

Dimensions webp_dimensions(std::string_view bytes) {
    constexpr std::uint32_t fourteen_bits = 0x3FFF;
    const auto chunk = bytes_at(bytes, 12, 4);
    if (chunk == "VP8L" && bytes.size() >= 25 && bytes[20] == 0x2F) {
        // Width and height share 32 bits, 14 each, and are stored less one: two zeros mean a
        // picture of 1 x 1.
        const auto both = little_endian(bytes, 21, 4);
        return {(both & fourteen_bits) + 1, (both >> 14 & fourteen_bits) + 1};
    }
    if (bytes.size() < 30) return {};
    if (chunk == "VP8X") return {little_endian(bytes, 24, 3) + 1, little_endian(bytes, 27, 3) + 1};
    // A lossy frame has this start code before its size. The top two bits of each number are for
    // scaling, so they are masked off.
    if (chunk != "VP8 " || bytes_at(bytes, 23, 3) != "\x9D\x01\x2A") return {};
    return {little_endian(bytes, 26, 2) & fourteen_bits,
            little_endian(bytes, 28, 2) & fourteen_bits};
}

bool starts_frame(unsigned char marker) {
    // C4, C8 and CC lie in the same range but do not begin a frame.
    return (marker & 0xF0) == 0xC0 && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

Dimensions jpeg_dimensions(std::string_view bytes) {
    constexpr unsigned char end_of_image = 0xD9;
    constexpr unsigned char start_of_scan = 0xDA;
    size_t at = 2;
    // Any number of FF bytes may stand before a marker, so all of them are skipped.
    while ((at = bytes.find_first_not_of('\xFF', bytes.find('\xFF', at))) != bytes.npos) {
        const unsigned char marker = bytes[at++];
        if (marker == end_of_image || marker == start_of_scan) break;
        const bool stands_alone = marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8);
        if (stands_alone) continue;

        const size_t length = big_endian(bytes, at, 2);
        // The length includes its own two bytes, so less than 2 cannot be right.
        if (length < 2 || at + length > bytes.size()) break;
        if (starts_frame(marker) && length > 6) {
            // From the length field on come 2 bytes of length, 1 of precision, 2 of height and 2
            // of width.
            return {big_endian(bytes, at + 5, 2), big_endian(bytes, at + 3, 2)};
        }
        // Skipping the whole segment keeps a thumbnail inside the metadata from being taken for
        // the picture.
        at += length;
    }
    return {};
}

Dimensions stated_dimensions(std::string_view bytes) {
    if (bytes.starts_with(png_signature)) return png_dimensions(bytes);
    if (bytes.starts_with(jpeg_signature)) return jpeg_dimensions(bytes);
    if (is_gif(bytes)) return gif_dimensions(bytes);
    return is_webp(bytes) ? webp_dimensions(bytes) : Dimensions{};
}

std::uint32_t count_in(std::string_view dictionary) {
    const auto count = text::split_first(dictionary, "/Count");
    if (!count) return 0;
    const auto digits = text::trim_start(count->after);
    return text::parse_number<std::uint32_t>(
               digits.substr(0, digits.find_first_not_of("0123456789")))
        .value_or(0);
}

}  // namespace

std::optional<Dimensions> image_dimensions(std::string_view bytes) {
    const auto stated = stated_dimensions(bytes);
    return stated.width && stated.height ? std::optional(stated) : std::nullopt;
}

std::optional<std::uint32_t> pdf_page_count(std::string_view bytes) {
    constexpr size_t bytes_before = 128;
    constexpr size_t bytes_after = 256;
    std::uint32_t pages = 0;
    for (size_t at = 0; (at = bytes.find("/Pages", at)) != bytes.npos; ++at) {
        // The count may stand on either side of the name. With a match at 100, the piece begins at
        // 0 and is at most 356 bytes long. The largest count wins, as inner nodes of the tree
        // state only their share.
        const size_t before = std::min(at, bytes_before);
        pages = std::max(pages, count_in(bytes.substr(at - before, before + bytes_after)));
    }
    return pages ? std::optional(pages) : std::nullopt;
}

}  // namespace pelko::media
