/*
 * Wraps POSIX calls and `std::filesystem` so that failures come back as a `Result` holding the
 * errno value. Paths are checked for NUL bytes before they reach the system, and descriptors are
 * opened through `open`, which adds close-on-exec. `replace` and `create_whole` share one scheme:
 * write and flush a temporary file beside the target, then give it the final name in a single
 * step. `temporary_name` puts the process id into the temporary's name, and
 * `remove_abandoned_temporaries` reads it back to tell leftovers from files still being written.
 */
#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <memory>

#include "base/system_call.h"
#include "base/utility.h"

namespace pelko::files {
namespace {

constexpr size_t smallest_read_bytes = 4096;

/// A NUL would cut the path short, and so name another file.
Result<const char*> c_path(const Path& path) {
    if (path.native().contains('\0')) return fail_errno(EINVAL);
    // The pointer belongs to `path`, which has to outlive every use of it.
    return path.c_str();
}

template <class Call>
Result<void> perform(Call call) {
    TRY(system_call(call));
    return {};
}

Result<void> outcome(std::error_code error) {
    if (error) return fail_errno(error.value());
    return {};
}

Kind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return Kind::File;
    if (S_ISDIR(mode)) return Kind::Folder;
    return S_ISLNK(mode) ? Kind::Link : Kind::Other;
}

template <class Call>
Result<Status> status_by(Call call) {
    struct stat found {};
    TRY(system_call([&] { return call(&found); }));
    return Status{
        .kind = kind_of(found.st_mode),
        .size = uint64_t(found.st_size),
        .modified = from_unix_seconds(found.st_mtim.tv_sec) + Duration(found.st_mtim.tv_nsec),
        .device = found.st_dev,
        .inode = found.st_ino,
        .links = found.st_nlink,
        .permissions = mode_t(found.st_mode & 07777),
        .owner = found.st_uid,
        .group = found.st_gid,
    };
}

bool is_of_kind(const Path& path, Kind kind) {
    const auto found = files::status(path);
    return found && found->kind == kind;
}

Kind kind_of_entry(const dirent& entry, const Path& path) {
    // Some file systems do not report the type of an entry. Then `lstat` decides, and an entry
    // that has vanished in the meantime counts as Other.
    if (entry.d_type != DT_UNKNOWN) return kind_of(DTTOIF(entry.d_type));
    return link_status(path).value_or(Status{}).kind;
}

Result<void> write_new_and_flush(const Path& path, std::string_view bytes, mode_t mode) {
    // O_EXCL makes this fail rather than write into a file that is already there. The flush comes
    // before callers give the file its final name, so that the name does not lead to bytes that a
    // crash could still lose.
    const Descriptor file = TRY(open(path, O_WRONLY | O_CREAT | O_EXCL, mode));
    TRY(write_all(file, bytes));
    return flush(file);
}

constexpr std::string_view temporary_mark = ".pelko-tmp-";

Path temporary_beside(const Path& path) {
    return path.parent_path() / temporary_name(paths::file_name(path).value_or("file"));
}

/// The process that wrote a temporary file of `replace`, by the name it gave it.
std::optional<pid_t> writer_of_temporary(std::string_view name) {
    // The last mark counts, since the file's own name may contain one too. From
    // ".notes.txt.pelko-tmp-4321-7" the rest is "4321-7", which gives process 4321.
    const auto mark = name.rfind(temporary_mark);
    if (!name.starts_with('.') || mark == std::string_view::npos) return std::nullopt;
    const std::string_view rest = name.substr(mark + temporary_mark.size());
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    // Where the digits run to the end, `*end` is the character after the view, so `name` has to
    // reach to the end of a NUL-terminated string, as an entry's name does. Zero and negative
    // numbers are refused because `kill` takes them for groups of processes.
    if (error != std::errc{} || end == rest.data() || *end != '-' || pid <= 0) return std::nullopt;
    return pid;
}

Result<void> explained(Result<void> result, std::string_view action, const Path& path) {
    if (!result) {
        // Only the message changes. The code stays, so callers can still tell one failure from
        // another.
        result.error().message = fmt::format("could not {} {}: {}", action, path, result.error());
    }
    return result;
}

}  // namespace

std::string temporary_name(std::string_view file_name) {
    static std::atomic<uint64_t> counter = 1;
    // The process id keeps processes apart and the counter keeps calls within one apart: process
    // 4321 names its first temporary for "notes.txt" ".notes.txt.pelko-tmp-4321-1".
    // `writer_of_temporary` relies on the leading dot, the mark and the "-" after the id, so the
    // two have to change together.
    return fmt::format(".{}{}{}-{}", file_name, temporary_mark, getpid(), counter++);
}

Result<Status> status(const Path& path) {
    const char* name = TRY(c_path(path));
    return status_by([&](struct stat* found) { return stat(name, found); });
}

Result<Status> link_status(const Path& path) {
    const char* name = TRY(c_path(path));
    return status_by([&](struct stat* found) { return lstat(name, found); });
}

Result<Status> status(const Descriptor& file) {
    return status_by([&](struct stat* found) { return fstat(file.get(), found); });
}

bool exists(const Path& path) {
    return files::status(path).has_value();
}

bool is_file(const Path& path) {
    return is_of_kind(path, Kind::File);
}

bool is_folder(const Path& path) {
    return is_of_kind(path, Kind::Folder);
}

bool is_executable(const Path& path) {
    // A folder can pass the X_OK test too, as that means it may be searched, so the kind is
    // checked first. `is_file` has also refused a path with a NUL by then.
    return is_file(path) && access(path.c_str(), X_OK) == 0;
}

Result<std::vector<Entry>> list(const Path& folder) {
    DIR* listing = opendir(TRY(c_path(folder)));
    if (!listing) return fail_errno();
    const Finally close_listing([&] { closedir(listing); });

    std::vector<Entry> found;
    while (const dirent* entry = readdir(listing)) {
        if (is_one_of(entry->d_name, {".", ".."})) continue;
        Path path = folder / entry->d_name;
        const Kind kind = kind_of_entry(*entry, path);
        found.push_back({std::move(path), entry->d_name, kind});
    }
    std::ranges::sort(found, {}, &Entry::name);
    return found;
}

std::vector<Entry> entries(const Path& folder) {
    return list(folder).value_or(std::vector<Entry>{});
}

Result<Descriptor> open(const Path& path, int flags, mode_t mode) {
    const char* name = TRY(c_path(path));
    return Descriptor(TRY(system_call([&] { return ::open(name, flags | O_CLOEXEC, mode); })));
}

Result<Descriptor> open_to_read(const Path& path) {
    // Without O_NONBLOCK, a named pipe in a file's place would keep the caller for ever.
    return open(path, O_RDONLY | O_NONBLOCK);
}

Result<std::string> read(const Path& path) {
    return read_head(path, SIZE_MAX);
}

Result<std::string> read_at(const Descriptor& file, uint64_t offset, size_t limit) {
    // The size is only a hint: files grow, and those of /proc report none.
    const uint64_t size = TRY(status(file)).size;
    // One byte more than is left in the file, so that the read that finds the end needs no larger
    // buffer. For 10000 bytes from offset 0 the buffer has 10001: the first read fills 10000, the
    // second gets 0 and ends the loop.
    const size_t expected = size > offset ? size - offset + 1 : 0;
    std::string bytes(std::min(limit, std::max(expected, smallest_read_bytes)), '\0');
    size_t filled = 0;
    while (filled < limit) {
        // The buffer is full but the end has not been seen, so it doubles, up to `limit`. It
        // starts with at least one byte whenever this loop runs, so doubling does enlarge it.
        if (filled == bytes.size()) bytes.resize(std::min(limit, filled * 2));
        const ssize_t count = TRY(system_call([&] {
            return pread(file.get(), &bytes[filled], bytes.size() - filled, off_t(offset + filled));
        }));
        if (count == 0) break;
        filled += count;
    }
    bytes.resize(filled);
    return bytes;
}

Result<std::string> read_range(const Descriptor& file, uint64_t offset, size_t length) {
    // The whole length is allocated before anything is read, so it should not come unchecked from
    // a file's contents.
    std::string bytes(length, '\0');
    size_t filled = 0;
    while (filled < length) {
        const ssize_t count = TRY(system_call([&] {
            return pread(file.get(), &bytes[filled], length - filled, off_t(offset + filled));
        }));
        if (count == 0) break;
        filled += count;
    }
    bytes.resize(filled);
    return bytes;
}

Result<std::string> read_head(const Path& path, size_t limit) {
    const Descriptor file = TRY(open_to_read(path));
    return read_at(file, 0, limit);
}

Result<std::string> read_tail(const Path& path, size_t limit) {
    const Descriptor file = TRY(open_to_read(path));
    const uint64_t size = TRY(status(file)).size;
    // For a file of 100 bytes, a limit of 30 starts at 70 and a limit of 200 at 0. The smaller of
    // the two keeps the subtraction from wrapping below zero.
    return read_at(file, size - std::min<uint64_t>(size, limit), limit);
}

Result<Path> read_link(const Path& path) {
    std::error_code error;
    Path target = std::filesystem::read_symlink(TRY(c_path(path)), error);
    TRY(outcome(error));
    return target;
}

Result<void> write_all(const Descriptor& file, std::string_view bytes) {
    while (!bytes.empty()) {
        // A write may take fewer bytes than it was given, so what was taken is cut off and the
        // rest is tried again.
        bytes.remove_prefix(
            TRY(system_call([&] { return ::write(file.get(), bytes.data(), bytes.size()); })));
    }
    return {};
}

Result<void> flush(const Descriptor& file) {
    return perform([&] { return fsync(file.get()); });
}

Result<void> flush_folder(const Path& folder) {
    const Descriptor opened = TRY(open(folder, O_RDONLY | O_DIRECTORY));
    return flush(opened);
}

Result<void> write(const Path& path, std::string_view bytes, mode_t mode) {
    const Descriptor file = TRY(open(path, O_WRONLY | O_CREAT | O_TRUNC, mode));
    return write_all(file, bytes);
}

Result<void> replace(const Path& path, std::string_view bytes, mode_t mode) {
    const Path folder = path.parent_path();
    TRY(explained(create_folders(folder), "create", folder));

    // The temporary lies in the same folder because `rename` cannot cross file systems. The result
    // is a new file: it gets `mode` less the umask, not the old file's permissions, and a symbolic
    // link at `path` is itself replaced.
    const Path temporary = temporary_beside(path);
    Finally discard([&] { (void)files::remove(temporary); });
    TRY(explained(write_new_and_flush(temporary, bytes, mode), "write", temporary));
    TRY(explained(files::rename(temporary, path), "replace", path));
    // After the rename the temporary name is gone, so there is nothing left to remove.
    discard.dismiss();
    return {};
}

Result<void> create_whole(const Path& path, std::string_view bytes, mode_t mode) {
    const Path temporary = temporary_beside(path);
    // This is not dismissed, on success either: once `link` has added the final name, the
    // temporary one has to go. Unlike `replace`, this function does not create the folder.
    Finally discard([&] { (void)files::remove(temporary); });
    TRY(explained(write_new_and_flush(temporary, bytes, mode), "write", temporary));
    const char* from = TRY(c_path(temporary));
    const char* to = TRY(c_path(path));
    // A second name for the written file appears whole, and only where the path is free.
    return perform([&] { return link(from, to); });
}

void remove_abandoned_temporaries(const Path& folder) {
    for (const Entry& entry : entries(folder)) {
        if (entry.kind != Kind::File) continue;
        const auto writer = writer_of_temporary(entry.name);
        // Signal 0 is not delivered and only asks whether the process exists. Only ESRCH means
        // that it is gone; EPERM means that it lives under another user, and its file stays.
        // `errno` has to be read before any other call.
        if (writer && kill(*writer, 0) != 0 && errno == ESRCH) (void)files::remove(entry.path);
    }
}

Result<void> create_folders(const Path& folder, mode_t mode) {
    if (folder.empty() || is_folder(folder)) return {};
    const char* name = TRY(c_path(folder));
    // Missing parents are made first: for "/srv/a/b" with only "/srv" there, "a" and then "b". The
    // root has no relative part, and an empty parent returns at once, so the recursion ends.
    if (folder.has_relative_path() && !files::exists(folder.parent_path())) {
        TRY(create_folders(folder.parent_path(), mode));
    }
    const auto made = perform([&] { return mkdir(name, mode); });
    // Another process may have made the folder since the check above, so a failed `mkdir` counts
    // only if there is still no folder.
    if (!made && !is_folder(folder)) return made;
    return {};
}

Result<void> set_permissions(const Path& path, mode_t mode) {
    const char* name = TRY(c_path(path));
    return perform([&] { return chmod(name, mode); });
}

Result<void> create_link(const Path& target, const Path& link) {
    const char* target_name = TRY(c_path(target));
    const char* link_name = TRY(c_path(link));
    return perform([&] { return symlink(target_name, link_name); });
}

Result<void> copy(const Path& from, const Path& to) {
    // The names are not used here; the calls only refuse a path with a NUL in it.
    TRY(c_path(from));
    TRY(c_path(to));
    std::error_code error;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    return outcome(error);
}

Result<void> rename(const Path& from, const Path& to) {
    const char* from_name = TRY(c_path(from));
    const char* to_name = TRY(c_path(to));
    return perform([&] { return ::rename(from_name, to_name); });
}

Result<void> remove(const Path& path) {
    const char* name = TRY(c_path(path));
    return perform([&] { return ::remove(name); });
}

Result<void> remove_tree(const Path& path) {
    std::error_code error;
    std::filesystem::remove_all(TRY(c_path(path)), error);
    return outcome(error);
}

Result<Descriptor> lock(const Path& path, mode_t mode) {
    Descriptor file = TRY(open(path, O_RDWR | O_CREAT, mode));
    // The lock belongs to the open file, so dropping the returned descriptor at once would also
    // give up the lock.
    TRY(system_call([&] { return flock(file.get(), LOCK_EX); }));
    return file;
}

Result<TemporaryFolder> TemporaryFolder::create(std::string_view prefix, const Path& parent) {
    std::error_code error;
    const Path place = parent.empty() ? std::filesystem::temp_directory_path(error) : parent;
    TRY(outcome(error));
    // `mkdtemp` needs a name that ends in six X's and overwrites them in place, hence the writable
    // string.
    std::string pattern = (place / prefix).native() + std::string(6, 'X');
    if (!mkdtemp(pattern.data())) return fail_errno();
    return TemporaryFolder(pattern);
}

TemporaryFolder::~TemporaryFolder() {
    // Moving from a folder object leaves its path empty, so only the last holder removes the tree.
    if (!path_.empty()) (void)remove_tree(path_);
}

}  // namespace pelko::files
