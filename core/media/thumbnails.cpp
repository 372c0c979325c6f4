/*
 * Turns an opened picture, video or PDF into a small JPEG, by asking platform tools for smaller
 * and smaller renderings until one fits the byte limit. `make_thumbnail` refuses paths that look
 * secret, then picks the route by the file's kind, and kinds without a picture get an error
 * sentence. A picture in a common web format can fall back on its own bytes.
 */
#include "core/media/thumbnails.h"

#include "base/utility.h"
#include "core/media/secret_names.h"
#include "platform/media_tools.h"

namespace pelko::media {
namespace {

using platform::JpegSize;

/// Tried in turn until the picture fits.
constexpr JpegSize sizes[] = {
    {.pixels = 480, .quality = 75}, {.pixels = 360, .quality = 60}, {.pixels = 240, .quality = 50}};

/// Many videos open on a black frame, and some are over before the first of these.
constexpr Duration frame_times[] = {500ms, 0ms};

Thumbnail thumbnail_of(std::string mime, std::string bytes) {
    const auto dimensions = image_dimensions(bytes);
    return {std::move(mime), std::move(bytes), dimensions};
}

/// A tool that gives nothing at one size would give nothing at the next.
std::optional<Thumbnail> first_that_fits(auto render) {
    // A JPEG of 70,000 bytes at 480 pixels is above the limit of 65,536, so 360 is tried next. The
    // result is empty both when the tool fails and when even the smallest is too big.
    for (const JpegSize size : sizes) {
        auto jpeg = render(size);
        if (!jpeg) break;
        if (jpeg->size() <= thumbnail_limit_bytes)
            return thumbnail_of("image/jpeg", *std::move(jpeg));
    }
    return std::nullopt;
}

std::optional<Thumbnail> frame_at(const OpenedMedia& media, Duration time) {
    return first_that_fits([&](JpegSize size) {
        return platform::render_frame(media.file, time, size, media.tool_path);
    });
}

Result<Thumbnail> image_thumbnail(const OpenedMedia& media) {
    // A failed check skips only the tool. The fallback below judges the file by the bytes that it
    // reads.
    if (check_thumbnail_input(media.file)) {
        if (auto rendered = frame_at(media, 0ms)) return *std::move(rendered);
    }
    if (is_one_of(media.mime, {"image/png", "image/gif", "image/jpeg", "image/webp"})) {
        // Asks for one byte more than the limit, so that a file of exactly 65,536 bytes can be
        // told from a larger one. A failed read counts as empty and is refused with it.
        auto bytes = files::read_at(media.file, 0, thumbnail_limit_bytes + 1).value_or("");
        if (!bytes.empty() && bytes.size() <= thumbnail_limit_bytes) {
            return thumbnail_of(media.mime, std::move(bytes));
        }
    }
    return fail("Could not generate image thumbnail.");
}

Result<Thumbnail> video_thumbnail(const OpenedMedia& media) {
    // The second time is tried also when the first frame was drawn but fitted at no size.
    for (const Duration time : frame_times) {
        if (auto rendered = frame_at(media, time)) return *std::move(rendered);
    }
    return fail("Could not generate video thumbnail.");
}

// There is no fallback here, since a PDF's own bytes are no picture. A refused input and a failed
// tool give the same error.
Result<Thumbnail> pdf_thumbnail(const OpenedMedia& media) {
    std::optional<Thumbnail> rendered;
    if (check_thumbnail_input(media.file)) {
        rendered = first_that_fits([&](JpegSize size) {
            return platform::render_first_page(media.file, size, media.tool_path);
        });
    }
    if (!rendered) return fail("PDF preview thumbnail unavailable.");
    return *std::move(rendered);
}

}  // namespace

Result<void> check_thumbnail_input(const Descriptor& file) {
    // Asks the open descriptor and not the path, which may name another file by now.
    const auto status = files::status(file);
    if (!status) return fail(unreadable_text);
    if (status->size == 0 || status->size > thumbnail_input_limit_bytes) {
        return fail("File exceeds thumbnail input limit.");
    }
    return {};
}

Result<Thumbnail> make_thumbnail(const OpenedMedia& media) {
    // Comes before the switch, so that no route reads the file or starts a tool for such a path.
    if (is_secret_path(media.path)) return fail(not_available_text);
    switch (media.kind) {
        case FileKind::Image:
            return image_thumbnail(media);
        case FileKind::Video:
            return video_thumbnail(media);
        case FileKind::Pdf:
            return pdf_thumbnail(media);
        case FileKind::Html:
            return fail("HTML previews do not use image thumbnails.");
        case FileKind::Text:
            return fail("Thumbnails are not supported for text files.");
    }
    // A new `FileKind` needs a case above: to reach this point is undefined behaviour.
    std::unreachable();
}

}  // namespace pelko::media
