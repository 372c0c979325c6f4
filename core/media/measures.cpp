/*
 * Finds the dimensions, duration or page count of an open file, by its kind. Both entry points go
 * through the same functions for each kind, which read at most two blocks themselves and turn to a
 * platform tool for videos and for PDFs whose blocks show no page count. The variant for sending
 * adds a tool for pictures whose header gave no width.
 */
#include "core/media/measures.h"

#include <cmath>

#include "core/media/dimensions.h"
#include "platform/media_tools.h"

namespace pelko::media {
namespace {

constexpr size_t block_bytes = 64 << 10;

std::string block_at(const Descriptor& file, std::uint64_t offset) {
    return files::read_at(file, offset, block_bytes).value_or("");
}

MediaMetadata measure_image(const Descriptor& file) {
    const auto size = image_dimensions(block_at(file, 0));
    return size ? MediaMetadata{.width = size->width, .height = size->height} : MediaMetadata{};
}

MediaMetadata measure_video(const Descriptor& file, const std::string& tool_path) {
    const auto probed = platform::probe_picture(file, tool_path);
    // 12.6 seconds become 13. The cap comes before the conversion, because converting a double
    // beyond the target's range is undefined.
    const auto whole = [](double seconds) {
        return std::uint32_t(std::min<double>(std::round(seconds), UINT32_MAX));
    };
    return {.width = probed.width,
            .height = probed.height,
            .duration_sec = probed.seconds.transform(whole)};
}

/// The page tree mostly lies at one end of the file. Where it is compressed, a tool has to look.
MediaMetadata measure_pdf(const Descriptor& file, std::uint64_t size,
                          const std::string& tool_path) {
    auto pages = pdf_page_count(block_at(file, 0));
    if (size > block_bytes) {
        // An empty optional compares below a number, so a count found at either end wins. For a
        // file of 100 KiB this block starts at 36 KiB and overlaps the first.
        pages = std::max(pages, pdf_page_count(block_at(file, size - block_bytes)));
    }
    return {.pages = pages ? pages : platform::count_pdf_pages(file, tool_path)};
}

}  // namespace

MediaMetadata measure_file(const Descriptor& file, FileKind kind, std::uint64_t size,
                           const std::string& tool_path) {
    if (kind == FileKind::Image) return measure_image(file);
    if (kind == FileKind::Video) return measure_video(file, tool_path);
    if (kind == FileKind::Pdf) return measure_pdf(file, size, tool_path);
    return {};
}

MediaMetadata probe_media_metadata(const OpenedMedia& media) {
    const auto measured = measure_file(media.file, media.kind, media.size, media.tool_path);
    if (media.kind != FileKind::Image || measured.width) return measured;
    const auto probed = platform::probe_picture(media.file, media.tool_path);
    return {.width = probed.width, .height = probed.height};
}

}  // namespace pelko::media
