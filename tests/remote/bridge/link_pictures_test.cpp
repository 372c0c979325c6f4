#include "remote/bridge/link_pictures.h"

#include <gtest/gtest.h>

#include "base/encoding.h"

namespace pelko::bridge {
namespace {

// Made with an image tool: a 40 × 20 JPEG, a 24 × 48 WebP with alpha, a 16 × 16 GIF.
constexpr std::string_view jpeg_40_20 =
    "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAoHBwgHBgoICAgLCgoLDhgQDg0NDh0VFhEYIx8lJCIfIiEmKzcvJik0KSEi"
    "MEExNDk7Pj4+JS5ESUM8SDc9Pjv/2wBDAQoLCw4NDhwQEBw7KCIoOzs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7"
    "Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozv/wAARCAAUACgDASIAAhEBAxEB/8QAFwABAQEBAAAAAAAAAAAAAAAAAAUEBv/EABkQ"
    "AQACAwAAAAAAAAAAAAAAAAATYQESUf/EABcBAQEBAQAAAAAAAAAAAAAAAAAHBQb/xAAaEQABBQEAAAAAAAAAAAAAAAAA"
    "ARIVUWEC/9oADAMBAAIRAxEAPwDj5rJrT5rJrakDh281pQmsmtPmsmsgcE1pQmsT5rCBwTWmHbPTbPQU1vNE8ctjbPTb"
    "PQG80HLY2z0AbzQctn//2Q==";
constexpr std::string_view webp_24_48 = "UklGRhwAAABXRUJQVlA4TBAAAAAvF8ALEAdQwOh//wIR0f8A";
constexpr std::string_view gif_16_16 =
    "R0lGODlhEAAQAPAAAACAAAAAACH5BAAAAAAALAAAAAAQABAAAAIOhI+py+0Po5y02ouzPgUAOw==";

std::string bytes_of(std::string_view base64) {
    return from_base64(base64).value();
}

Picture solid(uint32_t width, uint32_t height, int channels, uint8_t value = 200) {
    return {.width = width,
            .height = height,
            .channels = channels,
            .samples = std::vector<uint8_t>(size_t(width) * height * size_t(channels), value)};
}

std::string png_of(const Picture& picture) {
    return encode_png(picture).value();
}

void put(std::string& bytes, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(char(value >> (8 * i)));
}

std::string dib_header(int32_t width, int32_t height, uint16_t bits, uint32_t colours = 0) {
    std::string header;
    put(header, 40, 4), put(header, uint32_t(width), 4), put(header, uint32_t(height), 4);
    put(header, 1, 2), put(header, bits, 2), put(header, 0, 4), put(header, 0, 4);
    put(header, 0, 4), put(header, 0, 4), put(header, colours, 4), put(header, 0, 4);
    return header;
}

/// A 2 × 2 bitmap of 8 bits a pixel: blue and green over red and white, the bottom row first.
std::string paletted_bmp() {
    std::string dib = dib_header(2, 2, 8, 4);
    for (const uint32_t bgr : {0x0000FFu, 0x00FF00u, 0xFF0000u, 0xFFFFFFu}) put(dib, bgr, 4);
    dib += std::string("\x02\x03\0\0\x00\x01\0\0", 8);
    std::string file = "BM";
    put(file, uint32_t(14 + dib.size()), 4), put(file, 0, 4), put(file, 14 + 40 + 16, 4);
    return file + dib;
}

/// An icon of one entry, which holds `image`.
std::string icon_of(std::string_view image, uint8_t side) {
    std::string icon;
    put(icon, 0, 2), put(icon, 1, 2), put(icon, 1, 2);
    icon += char(side), icon += char(side), icon += std::string(2, '\0');
    put(icon, 1, 2), put(icon, 32, 2), put(icon, uint32_t(image.size()), 4), put(icon, 22, 4);
    return icon + std::string(image);
}

/// A 2 × 2 icon bitmap of 24 bits a pixel, its left column masked out.
std::string icon_bitmap() {
    std::string dib = dib_header(2, 4, 24);
    for (int row = 0; row < 2; ++row)
        put(dib, 0x102030u, 3), put(dib, 0x102030u, 3), put(dib, 0, 2);
    for (int row = 0; row < 2; ++row) put(dib, 0x80, 4);
    return dib;
}

TEST(LinkPictures, ReadEachFormatByItsFirstBytes) {
    const auto jpeg = decode_picture(bytes_of(jpeg_40_20));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(std::tuple(jpeg->width, jpeg->height, jpeg->channels), std::tuple(40u, 20u, 3));

    const auto webp = decode_picture(bytes_of(webp_24_48));
    ASSERT_TRUE(webp);
    EXPECT_EQ(std::tuple(webp->width, webp->height, webp->channels), std::tuple(24u, 48u, 4));

    const auto bmp = decode_picture(paletted_bmp());
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->samples, (std::vector<uint8_t>{0, 0, 255, 255, 0, 255, 0, 255,  //
                                                  255, 0, 0, 255, 255, 255, 255, 255}));

    const auto masked = decode_picture(icon_of(icon_bitmap(), 2));
    ASSERT_TRUE(masked);
    EXPECT_EQ(masked->samples, (std::vector<uint8_t>{0x10, 0x20, 0x30, 0, 0x10, 0x20, 0x30, 255,
                                                     0x10, 0x20, 0x30, 0, 0x10, 0x20, 0x30, 255}));

    const Picture grey = solid(20, 30, 2, 77);
    EXPECT_EQ(decode_picture(icon_of(png_of(grey), 20)), grey);
    EXPECT_EQ(decode_picture(png_of(grey)), grey);

    EXPECT_FALSE(decode_picture(bytes_of(gif_16_16)));
    EXPECT_FALSE(decode_picture("<html></html>"));
}

TEST(LinkPictures, RefuseCutAndOversizedPictures) {
    const std::string whole[] = {bytes_of(jpeg_40_20), bytes_of(webp_24_48), paletted_bmp(),
                                 icon_of(icon_bitmap(), 2), png_of(solid(20, 20, 4))};
    for (const std::string& bytes : whole) {
        const auto picture = decode_picture(bytes);
        ASSERT_TRUE(picture);
        for (size_t size = 0; size + 1 < bytes.size(); ++size) {
            // A cut may lose only what follows the samples; a JPEG cut in its data still decodes
            // to grey rows, but must not read past the end.
            const auto cut = decode_picture(std::string_view(bytes).substr(0, size));
            if (cut && !bytes.starts_with("\xFF\xD8")) {
                EXPECT_EQ(*cut, *picture) << size << " of " << bytes.size();
            }
        }
    }
    const std::string wide = png_of(solid(300, 20, 1));
    EXPECT_TRUE(decode_picture(wide, {.most_width = 300}));
    EXPECT_FALSE(decode_picture(wide, {.most_width = 299}));
    EXPECT_FALSE(decode_picture(wide, {.most_bytes = 300 * 20 - 1}));
    EXPECT_FALSE(decode_picture(bytes_of(jpeg_40_20), {.most_height = 19}));
    EXPECT_FALSE(decode_picture(bytes_of(webp_24_48), {.most_bytes = 24 * 48 * 4 - 1}));
}

TEST(LinkPictures, FitThumbnailsIntoTheirBox) {
    struct Case {
        Picture picture;
        std::optional<std::pair<uint32_t, uint32_t>> expected;
    };
    const Case cases[] = {
        {solid(1280, 720, 3), std::pair(96u, 54u)}, {solid(12, 12, 1), std::pair(96u, 96u)},
        {solid(12, 3000, 4), std::pair(1u, 96u)},   {solid(11, 200, 3), std::nullopt},
        {solid(200, 11, 3), std::nullopt},
    };
    for (const auto& [picture, expected] : cases) {
        const auto made = make_link_thumbnail(png_of(picture));
        ASSERT_EQ(made.has_value(), expected.has_value()) << picture.width << "×" << picture.height;
        if (!made) continue;
        const auto thumbnail = decode_picture(from_base64(*made).value());
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(std::pair(thumbnail->width, thumbnail->height), *expected);
        EXPECT_EQ(thumbnail->channels, picture.channels);
        EXPECT_EQ(thumbnail->samples[0], 200);
    }
    EXPECT_FALSE(make_link_thumbnail(bytes_of(gif_16_16)));
}

}  // namespace
}  // namespace pelko::bridge
