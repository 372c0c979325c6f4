/*
 * Tells a file's format in two independent ways: by the extension in its name, and by its first
 * bytes. Both draw on the same constants for media, so a claimed format can be compared with the
 * sniffed one. Text and HTML are known by name alone; sniffing gives nothing for them.
 */
#include "core/media/formats.h"

#include <unordered_map>

#include "base/paths.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/media/bytes.h"

namespace pelko::media {
namespace {

using enum FileKind;

constexpr Format png{Image, "image/png"};
constexpr Format jpeg{Image, "image/jpeg"};
constexpr Format gif{Image, "image/gif"};
constexpr Format webp{Image, "image/webp"};
constexpr Format heic{Image, "image/heic"};
constexpr Format mp4{Video, "video/mp4"};
constexpr Format quicktime{Video, "video/quicktime"};
constexpr Format webm{Video, "video/webm"};
constexpr Format pdf{Pdf, "application/pdf"};

// Extensions that share a format stand in one string, separated by spaces.
constexpr std::pair<std::string_view, Format> known_formats[] = {
    {"png", png},
    {"jpg jpeg", jpeg},
    {"gif", gif},
    {"webp", webp},
    {"heic heif", heic},
    {"mp4 m4v", mp4},
    {"mov", quicktime},
    {"webm", webm},
    {"pdf", pdf},
    {"htm html", {Html, "text/html"}},
    {"md markdown", {Text, "text/markdown"}},
    {"ts tsx", {Text, "text/typescript"}},
    {"js jsx mjs cjs", {Text, "text/javascript"}},
    {"sh zsh bash", {Text, "text/x-shellscript"}},
    {"css scss", {Text, "text/css"}},
    {"csv", {Text, "text/csv"}},
    {"xml", {Text, "application/xml"}},
    {"yml yaml", {Text, "text/yaml"}},
    {"json", {Text, "application/json"}},
    {"toml", {Text, "text/toml"}},
    {"diff patch", {Text, "text/x-diff"}},
    {"txt rs py go rb java kt swift c h cpp hpp cs sql vue svelte dart php ex exs log",
     {Text, "text/plain"}},
};

auto formats_by_extension() {
    std::unordered_map<std::string_view, Format> formats;
    for (const auto& [extensions, format] : known_formats) {
        // The keys are views into the table's string literals, which live as long as the program.
        // An extension listed twice would keep its first format.
        for (const auto extension : text::words(extensions)) formats.emplace(extension, format);
    }
    return formats;
}

/// Older QuickTime files have no box that tells their type.
bool begins_with_movie_box(std::string_view head, std::uint64_t file_size) {
    constexpr std::uint32_t empty_box_bytes = 8;
    const auto type = bytes_at(head, 4, 4);
    const auto size = big_endian(head, 0, 4);
    // A "wide" box is only a header of 8 bytes, so no other size is accepted for it.
    if (type == "wide") return size == empty_box_bytes && file_size >= size;
    // A size of 0 means "to the end", and 1 that a longer number follows.
    return is_one_of(type, {"free", "mdat", "moov"}) &&
           (size <= 1 || (size >= empty_box_bytes && size <= file_size));
}

}  // namespace

std::optional<Format> format_of_name(std::string_view path) {
    // Built once, on the first call, and only read after that.
    static const auto formats = formats_by_extension();
    // Every word of a message is asked about, so a `Path` is made of the last name at most.
    if (!path.contains('.')) return std::nullopt;
    path = text::trim_end(path, U"/");
    // Without a slash, rfind gives npos, and adding 1 wraps to 0, so the whole path is the name.
    // In "a.b/c" only "c" is looked at, which has no extension.
    const auto extension = paths::path_extension(path.substr(path.rfind('/') + 1));
    const auto* format = extension ? lookup(formats, *extension) : nullptr;
    return format ? std::optional(*format) : std::nullopt;
}

std::optional<FileKind> kind_of_name(std::string_view path) {
    return format_of_name(path).transform([](Format format) { return format.kind; });
}

std::optional<Format> sniff_media_format(std::string_view head, std::uint64_t file_size,
                                         std::string_view extension) {
    if (head.starts_with(png_signature)) return png;
    if (head.starts_with(jpeg_signature)) return jpeg;
    if (is_gif(head)) return gif;
    if (is_webp(head)) return webp;
    if (head.starts_with("%PDF-")) return pdf;
    if (head.starts_with("\x1A\x45\xDF\xA3")) return webm;

    // A head that ends inside the brand is not judged by it.
    const auto brand = bytes_at(head, 8, 4);
    if (bytes_at(head, 4, 4) == "ftyp" && brand.size() == 4) {
        // The HEIF brands must be tested first, because any brand that gets past this line counts
        // as a video.
        if (is_one_of(brand, {"mif1", "msf1", "heic", "heix", "hevc"})) return heic;
        // The same container serves both formats. A file with the brand "isom" is QuickTime under
        // the extension "mov" and MP4 under others.
        return extension == "mov" || brand == "qt  " ? quicktime : mp4;
    }
    // These box names are weaker evidence than a signature, so they count only when the extension
    // agrees.
    if (extension == "mov" && begins_with_movie_box(head, file_size)) return quicktime;
    return std::nullopt;
}

}  // namespace pelko::media
