#include "platform/media_tools.h"

#include <unistd.h>

#include <cmath>

#include "base/files.h"
#include "base/process.h"
#include "base/text.h"

namespace pelko::platform {
namespace {

constexpr Duration frame_time_limit = 10s;
constexpr Duration page_time_limit = 8s;
constexpr Duration probe_time_limit = 2s;
constexpr Duration page_count_time_limit = 1500ms;
constexpr size_t output_limit_bytes = 4 << 20;

/// Opens the very file that the descriptor holds, also for a child, with an offset of its own.
std::string handle_of(const Descriptor& file) {
    return fmt::format("/proc/{}/fd/{}", getpid(), file.get());
}

/// What the tool wrote, if it succeeded and wrote anything.
std::optional<std::string> run_media_tool(const char* name, std::vector<std::string> arguments,
                                          Duration limit, const std::string& tool_path) {
    const auto run = run_program(
        {.program = name, .arguments = std::move(arguments), .environment = {{"PATH", tool_path}}},
        {.timeout = limit, .output_limit = output_limit_bytes});
    return run && run->status.succeeded() ? text::non_empty(run->output) : std::nullopt;
}

/// The value of the last line that begins with the label. Earlier ones may come from the file.
std::string_view value_after(std::string_view label, std::string_view output) {
    std::string_view value;
    for (const auto line : text::lines(output))
        value = text::strip_prefix(line, label).value_or(value);
    return text::trim(value);
}

std::optional<std::uint32_t> positive(std::string_view digits) {
    const auto number = text::parse_decimal<std::uint32_t>(digits);
    return number == 0u ? std::nullopt : number;
}

}  // namespace

std::optional<Path> path_of_open_file(const Descriptor& file) {
    // The name is read first: that of a removed file gets a remark appended.
    const auto path = files::read_link(fmt::format("/proc/self/fd/{}", file.get()));
    const auto status = files::status(file);
    return path && status && status->links > 0 ? std::optional(*path) : std::nullopt;
}

std::optional<std::string> render_frame(const Descriptor& file, Duration time, JpegSize size,
                                        const std::string& tool_path) {
    std::vector<std::string> arguments{"-nostdin", "-v", "error"};
    // Seeking in a still picture, even to its start, may pass over its only frame.
    if (time > 0s) arguments.insert(arguments.end(), {"-ss", fmt::format("{}ms", time / 1ms)});

    const auto scale = fmt::format(
        "scale='min({0},iw)':'min({0},ih)':force_original_aspect_ratio=decrease", size.pixels);
    const auto quantiser = std::to_string((100 - size.quality) / 5);
    arguments.insert(arguments.end(),
                     {"-i", handle_of(file), "-frames:v", "1", "-vf", scale, "-q:v", quantiser,
                      "-pix_fmt", "yuvj420p", "-f", "mjpeg", "pipe:1"});
    return run_media_tool("ffmpeg", std::move(arguments), frame_time_limit, tool_path);
}

std::optional<std::string> render_first_page(const Descriptor& file, JpegSize size,
                                             const std::string& tool_path) {
    return run_media_tool("pdftoppm",
                          {"-singlefile", "-scale-to", std::to_string(size.pixels), "-jpeg",
                           "-jpegopt", fmt::format("quality={}", size.quality), handle_of(file)},
                          page_time_limit, tool_path);
}

PictureFacts probe_picture(const Descriptor& file, const std::string& tool_path) {
    const auto output = run_media_tool("ffprobe",
                                       {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "stream=width,height:format=duration", "-of",
                                        "default=noprint_wrappers=1", handle_of(file)},
                                       probe_time_limit, tool_path);
    if (!output) return {};
    auto seconds = text::parse_decimal<double>(value_after("duration=", *output));
    if (seconds && !(std::isfinite(*seconds) && *seconds >= 0)) seconds.reset();
    return {.width = positive(value_after("width=", *output)),
            .height = positive(value_after("height=", *output)),
            .seconds = seconds};
}

std::optional<std::uint32_t> count_pdf_pages(const Descriptor& file, const std::string& tool_path) {
    const auto output =
        run_media_tool("pdfinfo", {handle_of(file)}, page_count_time_limit, tool_path);
    return output ? positive(value_after("Pages:", *output)) : std::nullopt;
}

}  // namespace pelko::platform
