/*
 * Opens a file for showing and decides whether its content may be shown. open_media_file judges
 * the path, opens what it resolves to, and judges again by the path the platform reports for the
 * open descriptor; from there on size, version and content come from the descriptor. check_content
 * then holds name, size and content against the expected kind, reading textual files whole and
 * others by their head.
 */
#include "core/media/opening.h"

#include <fcntl.h>

#include "base/encoding.h"
#include "base/hash.h"
#include "base/text.h"
#include "core/media/formats.h"
#include "core/media/secret_names.h"
#include "core/media/secret_scan.h"
#include "platform/media_tools.h"

namespace pelko::media {
namespace {

constexpr char gone_text[] = "File is no longer on this computer.";

std::unexpected<Error> too_large(FileKind kind) {
    if (kind == FileKind::Html) return fail("HTML file exceeds the 2 MB preview limit.");
    if (kind == FileKind::Text) return fail("Text file exceeds the 256 KB preview limit.");
    return fail("Too large to open on your phone (over 95 MB).");
}

Result<void> scan_text_for_secrets(const Descriptor& file, FileKind kind) {
    // Asks for one byte more than allowed, so a file that has grown since its status was taken
    // shows itself by the surplus.
    const auto content = files::read_at(file, 0, size_limit(kind) + 1);
    if (!content) return fail(unreadable_text);
    if (content->size() > size_limit(kind)) return too_large(kind);
    if (content->empty() || content->contains('\0') || !text::is_valid_utf8(*content)) {
        return fail("File is not valid UTF-8.");
    }
    if (holds_secret(*content)) return fail(not_available_text);
    return {};
}

Result<std::string> sniffed_mime(const RegularFile& opened, const Path& path, FileKind kind) {
    const auto head = files::read_at(opened.file, 0, sniffed_bytes);
    if (!head) return fail(gone_text);
    const auto format =
        sniff_media_format(*head, opened.status.size, paths::path_extension(path).value_or(""));
    if (!format) return fail("File format could not be verified.");
    // The name promised one kind and the content shows another. Where they agree, the MIME type is
    // the content's, not the name's.
    if (format->kind != kind) return fail("File format changed on disk.");
    return std::string(format->mime);
}

}  // namespace

Result<OpenedMedia> open_media_file(const MediaRoots& roots, const Access& access, const Path& path,
                                    std::string_view salt) {
    // Comes before the path is resolved, so the answer for a secret name does not depend on
    // whether the file exists.
    if (is_secret_path(path)) return fail(not_available_text);
    const auto real = paths::real_path(path);
    if (!real) return fail(gone_text);
    if (!media_path_allowed(roots, access, path, *real)) return fail(not_available_text);

    auto opened = TRY(open_regular_file(*real));
    // A second hard link would give the same bytes another name, which no path check can see.
    if (access.pinned && opened.status.links != 1) return fail(not_available_text);

    // A folder on the way may have been swapped for a link since the path was judged.
    const auto actual = platform::path_of_open_file(opened.file);
    if (!actual) return fail(gone_text);
    if (!open_path_allowed(roots, access, *actual)) return fail(not_available_text);

    auto mime = TRY(check_content(opened, *actual, access.kind));
    return OpenedMedia{.path = *actual,
                       .name = media_file_name(*actual),
                       .kind = access.kind,
                       .mime = std::move(mime),
                       .size = opened.status.size,
                       .version = media_version_tag(opened.status),
                       .key = media_path_key(salt, *actual),
                       .file = std::move(opened.file)};
}

Result<RegularFile> open_regular_file(const Path& path) {
    auto file = files::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!file) return fail(gone_text);
    // Asked of the descriptor, so it describes the file that was opened even if the path is
    // replaced meanwhile.
    const auto status = files::status(*file);
    if (!status) return fail(gone_text);
    if (status->kind != files::Kind::File) return fail("File is not a regular file.");
    return RegularFile{*std::move(file), *status};
}

Result<std::string> check_content(const RegularFile& opened, const Path& path, FileKind kind) {
    if (opened.status.size == 0) return fail("File is empty.");
    // The cheap tests on name and size come before the content is read.
    const auto claimed = format_of_name(path.native());
    if (!claimed || claimed->kind != kind) return fail("File extension is not allowed.");
    if (opened.status.size > size_limit(kind)) return too_large(kind);
    if (!is_textual(kind)) return sniffed_mime(opened, path, kind);
    TRY(scan_text_for_secrets(opened.file, kind));
    return std::string(claimed->mime);
}

std::string media_file_name(const Path& path) {
    return text::lossy_utf8(paths::file_name(path).value_or(""));
}

std::string media_version_tag(const files::Status& status) {
    // 2048 bytes changed 1.5 seconds after the epoch give `2048-1500`; a time before 1970 counts
    // as 0.
    return fmt::format("{}-{}", status.size, std::max<std::int64_t>(unix_ms(status.modified), 0));
}

std::string media_path_key(std::string_view salt, const Path& path) {
    constexpr size_t key_digits = 32;
    // A path cannot contain a zero byte, so one can part it from the salt: `ab` with `c` and `a`
    // with `bc` are hashed as different texts.
    return sha256_hex(std::string(salt) + '\0' + path.native()).substr(0, key_digits);
}

}  // namespace pelko::media
