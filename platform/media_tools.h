#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/descriptor.h"
#include "base/paths.h"
#include "base/time.h"

/// Decoding pictures, videos and PDFs is left to the system's own programs, sought in `tool_path`.
/// They read the open file, whatever has become of its name, and leave its offset alone. One that
/// is missing, fails or takes more than a few seconds gives nothing.
namespace pelko::platform {

/// The path by which the kernel knows an open file now. Nothing once the file has been removed.
std::optional<Path> path_of_open_file(const Descriptor& file);

struct JpegSize {
    int pixels;   ///< The longer side, at most.
    int quality;  ///< In percent.
};

/// A JPEG of a picture, or of the frame that a video shows at that time. It is never enlarged.
std::optional<std::string> render_frame(const Descriptor& file, Duration time, JpegSize size,
                                        const std::string& tool_path);

/// A JPEG of the first page of a PDF.
std::optional<std::string> render_first_page(const Descriptor& file, JpegSize size,
                                             const std::string& tool_path);

struct PictureFacts {
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<double> seconds;
};

/// Of a video or a still picture. Sizes are above zero, and the length is finite and not negative.
PictureFacts probe_picture(const Descriptor& file, const std::string& tool_path);

std::optional<std::uint32_t> count_pdf_pages(const Descriptor& file, const std::string& tool_path);

}  // namespace pelko::platform
