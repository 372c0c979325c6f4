#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/media/measures.h"
#include "core/media/opening.h"
#include "core/media/recent_map.h"

namespace pelko::media {

/// What a path named when it was looked at, so that a change can be noticed.
struct FileStamp {
    Path path;
    /// The size and the time of the last change; nothing when it was no regular file.
    std::optional<std::pair<std::uint64_t, Timestamp>> state;

    bool operator==(const FileStamp&) const = default;
};

FileStamp file_stamp(const Path& path);

/// The files that a message names, with a stamp of every path that had a say in the list.
struct Listing {
    std::vector<FileRef> files;
    std::vector<FileStamp> stamps;
};

/// Windows and phones never name a file by its path. They use the id under which it was registered
/// here, and every opening checks the file anew. The index is not saved, but a path gets the same
/// id in every run. Any thread may use it; its lock is never held over a file or a tool.
class MediaIndex {
public:
    static constexpr size_t file_limit = 2048;
    static constexpr size_t listing_limit = 1024;

    /// Before any other thread knows the index.
    void set_up(MediaRoots roots, std::string salt);

    const MediaRoots& roots() const { return roots_; }
    const std::string& salt() const { return salt_; }

    /// Gives the file's id. A known file keeps the grounds that it was allowed on before. When the
    /// index is full, the file that was registered longest ago leaves it. The MIME type, when not
    /// empty, is the one that a text file is served as.
    std::string register_file(const Path& path, Access access, std::string mime = {});

    /// Opens a registered file, as `open_media_file` does.
    Result<OpenedMedia> open(std::string_view id, std::string tool_path) const;

    /// The file's measures, taken once for each version of it.
    MediaMetadata measures(const Path& path, const RegularFile& opened, FileKind kind,
                           const std::string& tool_path);

    void keep_listing(const std::string& key, Listing listing);
    /// The files kept under the key, unless one has changed, come, gone or left the index since.
    std::optional<std::vector<FileRef>> find_listing(const std::string& key);

private:
    struct Entry {
        Path path;
        Access access;
        std::string mime;
    };

    MediaRoots roots_;
    std::string salt_;

    mutable std::mutex mutex_;
    RecentMap<Entry> entries_{file_limit};
    RecentMap<MediaMetadata> measures_{file_limit};
    RecentMap<Listing> listings_{listing_limit};
};

}  // namespace pelko::media
