/*
 * Gives files stable ids and remembers their measures and the listings of messages. register_file
 * makes a path known, open looks it up by id, and find_listing offers a kept listing only while
 * its files are registered and its stamps still match. The three maps share one mutex, which is
 * released before the disk is touched.
 */
#include "core/media/index.h"

#include <algorithm>

#include "base/hash.h"

namespace pelko::media {
namespace {

constexpr size_t id_digits = 16;

}  // namespace

FileStamp file_stamp(const Path& path) {
    const auto status = files::status(path);
    // A missing path and a folder both give a stamp without a state, so a file that appears there
    // later shows as a change.
    if (!status || status->kind != files::Kind::File) return {path};
    return {path, std::pair(status->size, status->modified)};
}

void MediaIndex::set_up(MediaRoots roots, std::string salt) {
    roots_ = std::move(roots);
    salt_ = std::move(salt);
}

std::string MediaIndex::register_file(const Path& path, Access access, std::string mime) {
    // The id depends on nothing but salt and path, so registering a path again finds the same
    // entry.
    auto id = "f_" + sha256_hex(salt_ + path.native()).substr(0, id_digits);
    const std::lock_guard lock(mutex_);
    Entry& entry = entries_.touch(id);
    // Must come before the entry is overwritten. New grounds win, old ones fill the gaps, and
    // from_agent stays true once it was set.
    if (access.working_folder.empty()) access.working_folder = entry.access.working_folder;
    if (!access.pinned) access.pinned = entry.access.pinned;
    access.from_agent |= entry.access.from_agent;
    entry = {path, std::move(access), std::move(mime)};
    return id;
}

Result<OpenedMedia> MediaIndex::open(std::string_view id, std::string tool_path) const {
    std::unique_lock lock(mutex_);
    const Entry* known = entries_.find(id);
    if (!known) return fail(not_available_text);
    // Copied, because another thread may drop the entry once the lock is released.
    const Entry entry = *known;
    lock.unlock();

    auto opened = TRY(open_media_file(roots_, entry.access, entry.path, salt_));
    // The type that the file was listed with, also when a link leads to another extension.
    if (opened.kind == FileKind::Text && !entry.mime.empty()) opened.mime = entry.mime;
    opened.id = id;
    opened.tool_path = std::move(tool_path);
    return opened;
}

MediaMetadata MediaIndex::measures(const Path& path, const RegularFile& opened, FileKind kind,
                                   const std::string& tool_path) {
    // A changed file gets another tag and so another key; its old measures are simply no longer
    // asked for.
    const auto key = media_version_tag(opened.status) + path.native();
    std::unique_lock lock(mutex_);
    if (measures_.find(key)) return measures_.touch(key);
    lock.unlock();

    const auto measured = measure_file(opened.file, kind, opened.status.size, tool_path);
    lock.lock();
    // Two threads may have measured the same version meanwhile; the later result replaces the
    // earlier one.
    return measures_.touch(key) = measured;
}

void MediaIndex::keep_listing(const std::string& key, Listing listing) {
    const std::lock_guard lock(mutex_);
    listings_.touch(key) = std::move(listing);
}

std::optional<std::vector<FileRef>> MediaIndex::find_listing(const std::string& key) {
    std::unique_lock lock(mutex_);
    // Looked up first, since touch would create an empty listing for an unknown key.
    if (!listings_.find(key)) return std::nullopt;
    Listing listing = listings_.touch(key);
    const auto is_served = [&](const FileRef& file) {
        // A file without an id was never registered, so it cannot have left the index.
        return file.id.empty() || entries_.find(file.id);
    };
    if (!std::ranges::all_of(listing.files, is_served)) return std::nullopt;
    lock.unlock();

    const auto holds = [](const FileStamp& stamp) { return file_stamp(stamp.path) == stamp; };
    if (!std::ranges::all_of(listing.stamps, holds)) return std::nullopt;
    return std::move(listing.files);
}

}  // namespace pelko::media
