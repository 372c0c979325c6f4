#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/descriptor.h"
#include "base/paths.h"
#include "base/result.h"
#include "base/time.h"

/// The file system, without exceptions. Every call blocks: a task wraps them in `run_blocking`.
/// Errors are the system's own words with their `code`, and do not name the path.
namespace pelko::files {

enum class Kind { File, Folder, Link, Other };

struct Status {
    Kind kind = Kind::Other;
    uint64_t size = 0;
    Timestamp modified;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t links = 0;
    mode_t permissions = 0;
    uid_t owner = 0;
    gid_t group = 0;

    bool operator==(const Status&) const = default;
};

/// Of what the path names, of a final symbolic link itself, and of an open file.
Result<Status> status(const Path& path);
Result<Status> link_status(const Path& path);
Result<Status> status(const Descriptor& file);

/// These follow links.
bool exists(const Path& path);
bool is_file(const Path& path);
bool is_folder(const Path& path);
bool is_executable(const Path& path);

struct Entry {
    Path path;
    std::string name;
    Kind kind;  ///< Of the entry itself: a link is not followed.
};

/// A folder's entries, in the order of their names' bytes.
Result<std::vector<Entry>> list(const Path& folder);
/// The same, where a folder that cannot be listed counts as empty.
std::vector<Entry> entries(const Path& folder);

/// `open(2)`, always close-on-exec.
Result<Descriptor> open(const Path& path, int flags, mode_t mode = 0666);
Result<Descriptor> open_to_read(const Path& path);

Result<std::string> read(const Path& path);
/// At most `limit` bytes from `offset` on.
Result<std::string> read_at(const Descriptor& file, uint64_t offset, size_t limit);
/// The `length` bytes at `offset`, or fewer where the file ends first. For a length that the
/// caller knows to be there, it spares `read_at`'s look at the file's size.
Result<std::string> read_range(const Descriptor& file, uint64_t offset, size_t length);
/// At most the first, or the last, `limit` bytes.
Result<std::string> read_head(const Path& path, size_t limit);
Result<std::string> read_tail(const Path& path, size_t limit);
Result<Path> read_link(const Path& path);

Result<void> write_all(const Descriptor& file, std::string_view bytes);
/// Returns once what was written has reached the storage device.
Result<void> flush(const Descriptor& file);
Result<void> flush_folder(const Path& folder);

/// Creates or truncates the file and writes it in place.
Result<void> write(const Path& path, std::string_view bytes, mode_t mode = 0666);
/// Replaces the file whole, creating its folder first: after a crash it holds the old bytes or the
/// new ones. The error says which step failed and on which path ("could not write …").
Result<void> replace(const Path& path, std::string_view bytes, mode_t mode = 0666);
/// Creates the file with these bytes, and fails with EEXIST where one is there already: after a
/// crash the path names no file or the whole one, never a part of it.
Result<void> create_whole(const Path& path, std::string_view bytes, mode_t mode = 0666);
/// The name of a new temporary file from which `replace` makes the file of this name, unique in
/// the process.
std::string temporary_name(std::string_view file_name);
/// Removes what `replace` left in the folder when its process was killed halfway: the temporary
/// files of processes that are gone. Those of a living process may still become the file.
void remove_abandoned_temporaries(const Path& folder);

Result<void> create_folders(const Path& folder, mode_t mode = 0777);
Result<void> set_permissions(const Path& path, mode_t mode);
Result<void> create_link(const Path& target, const Path& link);
/// Copies a regular file's bytes and permissions, over what may be there.
Result<void> copy(const Path& from, const Path& to);
Result<void> rename(const Path& from, const Path& to);
/// Removes a file, a link or an empty folder.
Result<void> remove(const Path& path);
/// Removes a whole tree, never following links. A missing one is fine.
Result<void> remove_tree(const Path& path);

/// An exclusive advisory lock on a file (created if need be), held until the descriptor closes.
/// Waits while another holds it.
Result<Descriptor> lock(const Path& path, mode_t mode = 0600);

/// A private folder that is removed with all it holds.
class TemporaryFolder {
public:
    /// Makes "<prefix>" and six random characters inside `parent`, or the system's temporary
    /// folder.
    static Result<TemporaryFolder> create(std::string_view prefix, const Path& parent = {});

    TemporaryFolder(TemporaryFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    ~TemporaryFolder();

    const Path& path() const { return path_; }

private:
    explicit TemporaryFolder(Path path) : path_(std::move(path)) {}
    Path path_;
};

}  // namespace pelko::files
