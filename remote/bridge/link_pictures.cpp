/*
 * Turns the bytes of a picture into a small base64 PNG. decode_picture chooses a decoder by the
 * leading bytes, and the decoders check the dimensions with fits before they take memory for the
 * samples. They give 8-bit samples without row padding, a layout that scale_to_fit keeps and
 * encode_png relies on. make_link_thumbnail runs the chain from decoding to base64, and a failure
 * at any step gives nothing.
 */
#include "remote/bridge/link_pictures.h"

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <cmath>
#include <csetjmp>
#include <cstring>

#include "base/encoding.h"

namespace pelko::bridge {
namespace {

constexpr uint32_t thumbnail_side = 96;
constexpr uint32_t smallest_side = 12;
constexpr size_t most_thumbnail_bytes = 49'152;

// Multiplies in 64 bits, after the sides are bounded. With the default limits 3072 × 3072 in RGB
// takes 28,311,552 bytes and passes, while the same size in RGBA takes 37,748,736 and exceeds the
// 33,554,432 allowed.
bool fits(uint64_t width, uint64_t height, int channels, const PictureLimits& limits) {
    return width > 0 && height > 0 && width <= limits.most_width && height <= limits.most_height &&
           width * height * uint64_t(channels) <= limits.most_bytes;
}

// Does not check the range: the caller makes sure that at + size lies within the bytes, and size
// is at most 4. The bytes 34 12 (hex) give 0x1234.
uint32_t little_endian(std::string_view bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | uint8_t(bytes[at + size_t(i)]);
    return value;
}

const std::string_view png_signature("\x89PNG\r\n\x1a\n", 8);

std::optional<Picture> decode_png(std::string_view bytes, const PictureLimits& limits) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    const bool colour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
    // Keeps the colour and alpha the file has but asks for plain 8-bit samples, so libpng expands
    // palettes and reduces 16-bit samples. As alpha is kept, the final read needs no background
    // colour.
    image.format = colour ? (alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB)
                          : (alpha ? PNG_FORMAT_GA : PNG_FORMAT_GRAY);
    Picture picture{.width = image.width,
                    .height = image.height,
                    .channels = int(PNG_IMAGE_PIXEL_CHANNELS(image.format))};
    if (!fits(picture.width, picture.height, picture.channels, limits)) {
        // After a successful start libpng holds memory for the image, which must be freed when the
        // read is abandoned.
        png_image_free(&image);
        return std::nullopt;
    }
    picture.samples.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.samples.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return picture;
}

/// libjpeg reports a fault by jumping out of the call that met it.
struct JpegFault {
    // Must stay the first member: jpeg_fault casts the pointer to the manager back to the whole
    // JpegFault.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpeg_fault(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegFault*>(info->err)->jump, 1);
}

// Drops libjpeg's warnings instead of printing them. Damage that libjpeg can recover from
// therefore still gives a picture.
void jpeg_quiet(j_common_ptr, int) {}

/// Keeps every object with a destructor outside the stretch that a fault may jump across.
bool read_jpeg(jpeg_decompress_struct& info, std::string_view bytes, const PictureLimits& limits,
               Picture& picture) {
    JpegFault fault{};
    info.err = jpeg_std_error(&fault.manager);
    fault.manager.error_exit = jpeg_fault;
    fault.manager.emit_message = jpeg_quiet;
    // A fault returns here a second time, with 1. The jump has to be set before
    // jpeg_create_decompress, which can itself fault; the zeroed info from decode_jpeg lets the
    // destroy call work even then.
    if (setjmp(fault.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    // Limits libjpeg's own working memory, apart from the samples. It must follow
    // jpeg_create_decompress, which sets up info.mem.
    info.mem->max_memory_to_use = long(limits.most_bytes);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    // Grey stays at one channel and the rest is asked for as RGB. libjpeg has no conversion from
    // CMYK to RGB, so such a file ends in the fault path.
    info.out_color_space = info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Makes the output size known before decompression starts, so that the limits are checked
    // before the large allocations.
    jpeg_calc_output_dimensions(&info);
    const int channels = info.out_color_space == JCS_GRAYSCALE ? 1 : 3;
    if (!fits(info.output_width, info.output_height, channels, limits)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    picture.width = info.output_width;
    picture.height = info.output_height;
    picture.channels = channels;
    picture.samples.resize(size_t(picture.width) * picture.height * size_t(channels));
    jpeg_start_decompress(&info);
    const size_t stride = size_t(picture.width) * size_t(channels);
    // jpeg_read_scanlines advances output_scanline, which both ends the loop and places the next
    // row.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = picture.samples.data() + size_t(info.output_scanline) * stride;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// Owns the picture outside read_jpeg, so a jump there skips no destructor; samples half filled by
// a fault are dropped.
std::optional<Picture> decode_jpeg(std::string_view bytes, const PictureLimits& limits) {
    jpeg_decompress_struct info{};
    Picture picture;
    if (!read_jpeg(info, bytes, limits, picture)) return std::nullopt;
    return picture;
}

std::optional<Picture> decode_webp(std::string_view bytes, const PictureLimits& limits) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
    const int channels = features.has_alpha ? 4 : 3;
    if (!fits(uint32_t(features.width), uint32_t(features.height), channels, limits)) {
        return std::nullopt;
    }
    Picture picture{.width = uint32_t(features.width),
                    .height = uint32_t(features.height),
                    .channels = channels};
    picture.samples.resize(size_t(picture.width) * picture.height * size_t(channels));
    const int stride = int(picture.width) * channels;
    // The size of the buffer is passed along, so the decoder refuses to write past it. These
    // simple calls also refuse animated files.
    const auto* decoded = features.has_alpha
                              ? WebPDecodeRGBAInto(data, bytes.size(), picture.samples.data(),
                                                   picture.samples.size(), stride)
                              : WebPDecodeRGBInto(data, bytes.size(), picture.samples.data(),
                                                  picture.samples.size(), stride);
    if (!decoded) return std::nullopt;
    return picture;
}

/// A device-independent bitmap: uncompressed 1, 4, 8, 24 or 32 bits a pixel, or 32 with the
/// usual masks. In an icon its height counts twice, and a mask of one bit a pixel follows.
std::optional<Picture> decode_dib(std::string_view bytes, size_t pixels_at, bool in_icon,
                                  const PictureLimits& limits) {
    if (bytes.size() < 40) return std::nullopt;
    const uint32_t header_size = little_endian(bytes, 0, 4);
    if (header_size < 40 || header_size > bytes.size()) return std::nullopt;
    const auto width = int32_t(little_endian(bytes, 4, 4));
    auto height = int32_t(little_endian(bytes, 8, 4));
    const uint32_t bits = little_endian(bytes, 14, 2);
    const uint32_t compression = little_endian(bytes, 16, 4);
    uint32_t colours = little_endian(bytes, 32, 4);
    const bool top_down = height < 0;
    // INT32_MIN has no positive counterpart, so it must go before the sign is changed. A negative
    // height means that the rows are stored from the top.
    if (height == INT32_MIN || width <= 0 || height == 0) return std::nullopt;
    if (top_down) height = -height;
    // A stored height of 64 means 32 rows of picture and 32 of mask. A height of 1 becomes 0,
    // which fits refuses.
    if (in_icon) height /= 2;
    const bool bitfields = compression == 3 && bits == 32;
    if ((compression != 0 && !bitfields) ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)) {
        return std::nullopt;
    }
    // Counts four channels whatever the depth of the source, because the result is always RGBA.
    if (!fits(uint32_t(width), uint32_t(height), 4, limits)) return std::nullopt;

    // With a header of 40 bytes the three colour masks follow it, so the data starts at 52. Longer
    // headers contain the masks.
    const size_t palette_at = header_size + (bitfields && header_size == 40 ? 12 : 0);
    // Zero stands for the full palette, such as 256 colours at 8 bits.
    if (bits <= 8 && colours == 0) colours = 1u << bits;
    if (bits <= 8 && (colours > 256 || palette_at + size_t(colours) * 4 > bytes.size())) {
        return std::nullopt;
    }
    // An icon has no field for the start of the pixels, so they are taken to follow the palette
    // and the pixels_at passed in is ignored.
    if (in_icon) pixels_at = palette_at + (bits <= 8 ? size_t(colours) * 4 : 0);
    // Rows are padded to a multiple of four bytes: 10 pixels of 24 bits are 30 bytes and take 32.
    // The mask's rows follow the same rule at one bit a pixel.
    const size_t stride = (size_t(width) * bits + 31) / 32 * 4;
    const size_t mask_stride = (size_t(width) + 31) / 32 * 4;
    const size_t rows_end = pixels_at + stride * size_t(height);
    if (pixels_at > bytes.size() || rows_end > bytes.size()) return std::nullopt;
    // A mask that is cut short is ignored, leaving the icon opaque, rather than refusing the
    // picture. Icons of 32 bits use their own alpha instead.
    const bool has_mask =
        in_icon && bits < 32 && rows_end + mask_stride * size_t(height) <= bytes.size();

    Picture picture{.width = uint32_t(width), .height = uint32_t(height), .channels = 4};
    picture.samples.resize(size_t(width) * size_t(height) * 4);
    for (size_t y = 0; y < size_t(height); ++y) {
        // Rows are usually stored from the bottom up, so in a picture of three rows the first
        // output row is stored row 2. The mask is read in the same order.
        const size_t source_row = top_down ? y : size_t(height) - 1 - y;
        const auto* row =
            reinterpret_cast<const uint8_t*>(bytes.data()) + pixels_at + source_row * stride;
        const auto* mask =
            reinterpret_cast<const uint8_t*>(bytes.data()) + rows_end + source_row * mask_stride;
        for (size_t x = 0; x < size_t(width); ++x) {
            uint8_t* out = picture.samples.data() + (y * size_t(width) + x) * 4;
            if (bits <= 8) {
                const size_t bit = x * bits;
                // The leftmost pixel is in the highest bits. At 4 bits, x = 0 shifts the byte by 4
                // and x = 1 by 0; at 1 bit, x = 10 reads byte 1 shifted by 5.
                const uint32_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                // An index beyond the palette refuses the whole picture and keeps the read below
                // within the range checked earlier.
                if (index >= colours) return std::nullopt;
                const auto* entry =
                    reinterpret_cast<const uint8_t*>(bytes.data()) + palette_at + index * 4;
                // Palette entries and pixels are stored blue, green, red, so the order is turned
                // round.
                out[0] = entry[2], out[1] = entry[1], out[2] = entry[0], out[3] = 255;
            } else {
                const uint8_t* pixel = row + x * (bits / 8);
                out[0] = pixel[2], out[1] = pixel[1], out[2] = pixel[0];
                // In a plain 32-bit bitmap the fourth byte is not alpha, so the pixel is made
                // opaque.
                out[3] = bits == 32 && (in_icon || bitfields) ? pixel[3] : 255;
            }
            if (has_mask && ((mask[x / 8] >> (7 - x % 8)) & 1)) out[3] = 0;
        }
    }
    return picture;
}

std::optional<Picture> decode_bmp(std::string_view bytes, const PictureLimits& limits) {
    if (bytes.size() < 14) return std::nullopt;
    const uint32_t pixels_at = little_endian(bytes, 10, 4);
    // The offset counts from the start of the file, but decode_dib sees the bytes after the
    // 14-byte file header, so 54 becomes 40. An offset inside that header is replaced by one past
    // the end, which decode_dib refuses.
    return decode_dib(bytes.substr(14), pixels_at < 14 ? bytes.size() : pixels_at - 14, false,
                      limits);
}

/// The largest picture an icon holds.
std::optional<Picture> decode_ico(std::string_view bytes, const PictureLimits& limits) {
    const uint32_t count = little_endian(bytes, 4, 2);
    if (count == 0 || 6 + size_t(count) * 16 > bytes.size()) return std::nullopt;
    size_t best = 0;
    uint32_t best_area = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = 6 + i * 16;
        // A side of 256 does not fit in a byte and is stored as 0.
        const uint32_t width = uint8_t(bytes[entry]) ? uint8_t(bytes[entry]) : 256;
        const uint32_t height = uint8_t(bytes[entry + 1]) ? uint8_t(bytes[entry + 1]) : 256;
        // The first of equally large entries wins. These sizes only choose the entry; the limits
        // are checked against the dimensions in the image itself. If the chosen image fails to
        // decode, no other is tried.
        if (width * height > best_area) best = entry, best_area = width * height;
    }
    const uint32_t size = little_endian(bytes, best + 8, 4);
    const uint32_t offset = little_endian(bytes, best + 12, 4);
    // Subtracts rather than adds, since the sum could wrap in 32 bits: offset 22 with size
    // 4,294,967,290 would give 16.
    if (offset > bytes.size() || size > bytes.size() - offset) return std::nullopt;
    const std::string_view image = bytes.substr(offset, size);
    if (image.starts_with(png_signature)) return decode_png(image, limits);
    return decode_dib(image, 0, true, limits);
}

}  // namespace

std::optional<Picture> decode_picture(std::string_view bytes, const PictureLimits& limits) {
    if (bytes.starts_with(png_signature)) return decode_png(bytes, limits);
    if (bytes.starts_with("\xFF\xD8\xFF")) return decode_jpeg(bytes, limits);
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
        return decode_webp(bytes, limits);
    }
    if (bytes.starts_with("BM")) return decode_bmp(bytes, limits);
    // The length is given because the signature contains zero bytes, at the first of which a plain
    // literal would end.
    if (bytes.size() >= 6 && bytes.starts_with(std::string_view("\0\0\1\0", 4))) {
        return decode_ico(bytes, limits);
    }
    return std::nullopt;
}

// The smaller ratio makes both sides fit: 200 × 100 into 96 gives a factor of 0.48 and 96 × 48. A
// very narrow picture keeps at least one pixel, as 3000 × 10 would otherwise round to a height of
// 0. Neither side of the source may be zero.
Picture scale_to_fit(const Picture& picture, uint32_t side) {
    const double factor = std::min(double(side) / picture.width, double(side) / picture.height);
    const auto scaled = [&](uint32_t length) {
        return std::max<uint32_t>(1, uint32_t(std::lround(length * factor)));
    };
    Picture result{.width = scaled(picture.width),
                   .height = scaled(picture.height),
                   .channels = picture.channels};
    const auto channels = size_t(picture.channels);
    result.samples.resize(size_t(result.width) * result.height * channels);
    // Each new pixel is the mean of the old ones under it, or the nearest one when enlarging.
    const double step_x = double(picture.width) / result.width;
    const double step_y = double(picture.height) / result.height;
    for (uint32_t y = 0; y < result.height; ++y) {
        const auto top = uint32_t(y * step_y);
        // When enlarging, the end could equal the start, so at least one row is taken and count is
        // never zero. From 48 to 96 rows the step is 0.5, and both y = 0 and y = 1 read row 0.
        // Columns work the same way.
        const uint32_t bottom =
            std::max(top + 1, std::min(picture.height, uint32_t((y + 1) * step_y)));
        for (uint32_t x = 0; x < result.width; ++x) {
            const auto left = uint32_t(x * step_x);
            const uint32_t right =
                std::max(left + 1, std::min(picture.width, uint32_t((x + 1) * step_x)));
            for (size_t c = 0; c < channels; ++c) {
                uint64_t sum = 0;
                for (uint32_t sy = top; sy < bottom; ++sy) {
                    for (uint32_t sx = left; sx < right; ++sx) {
                        sum += picture.samples[(size_t(sy) * picture.width + sx) * channels + c];
                    }
                }
                const uint64_t count = uint64_t(bottom - top) * (right - left);
                result.samples[(size_t(y) * result.width + x) * channels + c] =
                    uint8_t((sum + count / 2) / count);
            }
        }
    }
    return result;
}

// Expects exactly width × height × channels samples, which is not checked here.
std::optional<std::string> encode_png(const Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    static constexpr png_uint_32 formats[] = {PNG_FORMAT_GRAY, PNG_FORMAT_GA, PNG_FORMAT_RGB,
                                              PNG_FORMAT_RGBA};
    if (picture.channels < 1 || picture.channels > 4) return std::nullopt;
    image.format = formats[picture.channels - 1];
    png_alloc_size_t size = 0;
    // The first call measures the encoded size and the second writes into a buffer of that size,
    // then sets size to the bytes used.
    if (!png_image_write_get_memory_size(image, size, 0, picture.samples.data(), 0, nullptr)) {
        return std::nullopt;
    }
    std::string encoded(size, '\0');
    if (!png_image_write_to_memory(&image, encoded.data(), &size, 0, picture.samples.data(), 0,
                                   nullptr)) {
        return std::nullopt;
    }
    encoded.resize(size);
    return encoded;
}

std::optional<std::string> make_link_thumbnail(std::string_view bytes) {
    const auto picture = decode_picture(bytes);
    // Judges the picture before scaling, so a 16 × 16 icon is accepted and enlarged to 96 × 96.
    if (!picture || picture->width < smallest_side || picture->height < smallest_side) {
        return std::nullopt;
    }
    const auto png = encode_png(scale_to_fit(*picture, thumbnail_side));
    // The limit applies to the PNG itself; in base64 the largest allowed, 49,152 bytes, becomes
    // 65,536 characters.
    if (!png || png->size() > most_thumbnail_bytes) return std::nullopt;
    return to_base64(*png);
}

}  // namespace pelko::bridge
