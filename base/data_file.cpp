/*
 * Reads, writes and sets aside data files, steered by two tables for the whole process: the
 * folders held for writing, and the paths that must not be overwritten. Saving, creating,
 * appending, removing and opening go through the held folder around a path where there is one, and
 * by the path otherwise. A load lifts the path's protection, reads and parses; on failure
 * `set_aside` has a copy made or, where that fails, protects the path. Of the writers here, only
 * `save_data_file`, and `write_file_atomic` through it, heeds that protection.
 */
#include "base/data_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <mutex>
#include <set>

#include "base/clock.h"
#include "base/files.h"
#include "base/log.h"
#include "base/system_call.h"

namespace pelko {
namespace {

constexpr size_t kept_copies = 3;
/// What Pelko keeps is for its user alone, whatever the umask would allow, copies aside included.
constexpr mode_t owner_only = 0600;
constexpr mode_t owner_only_folder = 0700;

std::mutex protected_mutex;
// Guarded by `protected_mutex`. One file can stand here twice, under both names that `names_of`
// gives.
std::set<Path> protected_paths;

std::mutex held_mutex;
std::vector<std::shared_ptr<HeldFolder>> held_folders;

/// The folder through which a data file at `path` is written, if one is held for it.
std::shared_ptr<HeldFolder> held_folder_of(const Path& path) {
    std::lock_guard lock(held_mutex);
    std::shared_ptr<HeldFolder> found;
    for (const auto& folder : held_folders) {
        // The innermost folder wins, whatever the order of the list: with /d and /d/a both held,
        // /d/a/x is written through /d/a.
        if (paths::is_inside(path, folder->path()) &&
            (!found || paths::is_inside(folder->path(), found->path()))) {
            found = folder;
        }
    }
    // The shared pointer keeps the folder alive for the caller after the lock is gone, even if its
    // `WritesThrough` ends meanwhile.
    return found;
}

/// A file is protected under the name that was given and under its real one.
std::array<Path, 2> names_of(const Path& path) {
    // The real name is what lets a file marked through a link be recognised when it is later saved
    // by its own path. Where no real path can be had, the path as given stands in for it.
    return {path.lexically_normal(), paths::real_path(path).value_or(path)};
}

// Sorts nothing itself: the oldest come first only as far as `files::entries` gives the names in
// order and the stamp in them sorts by time.
std::vector<Path> copies_oldest_first(const Path& folder, std::string_view prefix) {
    std::vector<Path> copies;
    for (auto& entry : files::entries(folder)) {
        if (entry.name.starts_with(prefix)) copies.push_back(std::move(entry.path));
    }
    return copies;
}

/// Makes room for a new copy beside `copies`, oldest first, so that three remain.
void remove_oldest_copies(const std::vector<Path>& copies) {
    // With three copies listed, 0 + 3 <= 3 removes the first and 1 + 3 <= 3 fails, so two stay
    // beside the new one. With two listed, none is removed.
    for (size_t oldest = 0; oldest + kept_copies <= copies.size(); ++oldest) {
        (void)remove_data_file(copies[oldest]);
    }
}

Path first_free_name(const Path& wanted) {
    Path name = wanted;
    // A second copy under the same time stamp gets "-1" at its end, a third one "-2".
    for (int number = 1; files::exists(name); ++number) name = fmt::format("{}-{}", wanted, number);
    return name;
}

/// `loading` says what is wrong with the file, and `no_copy` that it could not be copied either.
Loading set_aside(const Path& path, std::optional<std::string_view> content, Loading loading,
                  std::string_view no_copy) {
    using enum BackupOutcome::Kind;
    BackupOutcome backup = backup_copy_file(path, content);
    if (backup.kind == NotCopied) {
        log_line("pelko: {} and {}; keeping defaults in memory and leaving the file untouched",
                 loading.trouble, no_copy);
        // From here on `save_data_file` leaves the path alone, until the next load or an explicit
        // clearing lifts the mark.
        mark_protected_unreadable(path);
        loading.outcome = LoadOutcome::Protected;
        return loading;
    }
    const std::string_view done = backup.kind == Copied  ? "saved a copy to"
                                  : backup.kind == Moved ? "moved it to"
                                                         : "identical copy already at";
    log_line("pelko: {}; {} {}", loading.trouble, done, backup.copy);
    // Covers a moved file and an earlier identical copy as well: in all three cases the content is
    // kept under another name, so the path may be written again.
    loading.outcome = LoadOutcome::CopiedAside;
    loading.copy = std::move(backup.copy);
    loading.moved = backup.kind == Moved;
    return loading;
}

}  // namespace

Result<std::string> read_data_bytes(const Descriptor& file, uint64_t most_bytes) {
    // A caller can lower the bound but not raise it past the largest size, which also keeps
    // `most_bytes + 1` below from overflowing.
    most_bytes = std::min(most_bytes, largest_data_file_bytes);
    const files::Status status = TRY(files::status(file));
    // `unread` turns this code back into `NotAFile`, and EFBIG into `TooLarge`, so the codes must
    // stay in step with its cases.
    if (status.kind != files::Kind::File) return fail_errno(EINVAL);
    if (status.size > most_bytes) return fail_errno(EFBIG);
    // One byte more than the bound tells a file that grows past it as it is read.
    auto bytes = TRY(files::read_at(file, 0, most_bytes + 1));
    if (bytes.size() > most_bytes) return fail_errno(EFBIG);
    return bytes;
}

namespace {

std::string size_words(uint64_t bytes) {
    constexpr uint64_t mebibyte = uint64_t(1) << 20;
    constexpr uint64_t gibibyte = uint64_t(1) << 30;
    if (bytes >= gibibyte && bytes % gibibyte == 0) return fmt::format("{} GiB", bytes / gibibyte);
    if (bytes >= mebibyte) return fmt::format("{} MiB", bytes / mebibyte);
    return fmt::format("{} bytes", bytes);
}

/// What kept a file from being read, with the system's words, or what they would mislead about.
Loading unread(const Error& error, SizeBound bound) {
    Loading loading;
    switch (error.code) {
        case EINVAL:
            loading.read_trouble = ReadTrouble::NotAFile;
            loading.reason = "it is not a regular file";
            break;
        case ELOOP:
            loading.read_trouble = ReadTrouble::LinkLoop;
            loading.reason = "it is a link that leads round in a loop, never to a file";
            break;
        case EFBIG:
            loading.read_trouble = ReadTrouble::TooLarge;
            loading.reason = fmt::format(
                "it is larger than {}", size_words(std::min(bound.bytes, largest_data_file_bytes)));
            // The caller's words are added only when its own bound was the one that applied. From
            // 1 GiB up the fixed limit stops the reading, and `set_by` would name the wrong cause.
            if (!bound.set_by.empty() && bound.bytes < largest_data_file_bytes) {
                loading.reason += fmt::format(", {}", bound.set_by);
            }
            break;
        default:
            loading.read_trouble = ReadTrouble::Other;
            loading.reason = error.message;
    }
    return loading;
}

}  // namespace

bool write_file_atomic(const Path& path, std::string_view bytes) {
    const auto saved = save_data_file(path, bytes);
    if (!saved) log_line("pelko: {}", saved.error());
    return saved && *saved;
}

WritesThrough::WritesThrough(std::shared_ptr<HeldFolder> folder) : folder_(std::move(folder)) {
    std::lock_guard lock(held_mutex);
    // The list serves the whole process, so writes by other threads inside this folder go through
    // it too.
    held_folders.push_back(folder_);
}

WritesThrough::~WritesThrough() {
    std::lock_guard lock(held_mutex);
    std::erase(held_folders, folder_);
}

Result<bool> save_data_file(const Path& path, std::string_view bytes, mode_t mode) {
    // Comes before a folder is made or the file touched. It is false and not an error, so that
    // `write_file_atomic` does not log it again at each save.
    if (is_protected_unreadable(path)) return false;
    if (const auto held = held_folder_of(path)) {
        TRY(held->replace(path, bytes, mode));
    } else {
        // Folders of the user's alone, as the data folder is.
        TRY(files::create_folders(path.parent_path(), owner_only_folder));
        TRY(files::replace(path, bytes, mode));
    }
    return true;
}

Result<void> create_data_file(const Path& path, std::string_view bytes) {
    if (const auto held = held_folder_of(path)) return held->create(path, bytes, owner_only);
    TRY(files::create_folders(path.parent_path(), owner_only_folder));
    return files::create_whole(path, bytes, owner_only);
}

Result<void> append_data_file(const Path& path, std::string_view bytes) {
    if (const auto held = held_folder_of(path)) return held->append(path, bytes, owner_only);
    TRY(files::create_folders(path.parent_path(), owner_only_folder));
    const Descriptor file =
        TRY(files::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, owner_only));
    TRY(files::write_all(file, bytes));
    return files::flush(file);
}

Result<void> remove_data_file(const Path& path) {
    if (const auto held = held_folder_of(path)) return held->remove(path);
    const auto removed = files::remove(path);
    if (!removed && !removed.error().is_not_found()) return std::unexpected(removed.error());
    return {};
}

Result<void> make_data_folder(const Path& folder) {
    // The held folder found can be the very one asked for. That one is made by its path, since
    // only what lies inside it can be made through it.
    if (const auto held = held_folder_of(folder); held && folder != held->path()) {
        return held->make_folder(folder);
    }
    TRY(files::create_folders(folder, owner_only_folder));
    // Never what a link in the folder's place leads to.
    const Descriptor made = TRY(files::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    // Works on the opened folder and not on its name, so it changes the folder that was checked
    // for a link. One that existed with wider rights is narrowed as well.
    TRY(system_call([&] { return ::fchmod(made.get(), owner_only_folder); }));
    return {};
}

Result<void> remove_data_folder(const Path& folder) {
    if (const auto held = held_folder_of(folder); held && folder != held->path()) {
        return held->remove_tree(folder);
    }
    return files::remove_tree(folder);
}

bool data_file_exists(const Path& path) {
    // O_PATH neither reads nor blocks; a link in the file's own place counts by what it leads to.
    return open_data_file(path, O_PATH).has_value();
}

Result<Descriptor> open_data_file(const Path& path, int flags, mode_t mode) {
    if (const auto held = held_folder_of(path)) return held->open(path, flags, mode);
    return files::open(path, flags, mode);
}

Result<Descriptor> lock_data_file(const Path& path) {
    Descriptor file = TRY(open_data_file(path, O_RDWR | O_CREAT | O_NOFOLLOW, owner_only));
    // Waits as long as another open descriptor has the lock, one of this same process included: a
    // thread that locks the file twice without closing the first descriptor would wait for itself.
    TRY(system_call([&] { return ::flock(file.get(), LOCK_EX); }));
    return file;
}

Result<std::string> read_data_bytes(const Path& path, uint64_t most_bytes) {
    // Without O_NONBLOCK, a named pipe in a file's place would keep the caller for ever.
    const Descriptor file = TRY(open_data_file(path, O_RDONLY | O_NONBLOCK));
    return read_data_bytes(file, most_bytes);
}

Loading read_data_file(const Path& path, const std::function<Result<void>(std::string_view)>& parse,
                       SizeBound bound) {
    // Lifted before reading, so that a file mended since the last load can be saved again. If it
    // still fails and cannot be copied, `set_aside` protects it anew.
    clear_protected_unreadable(path);
    const auto bytes = read_data_bytes(path, bound.bytes);
    // A missing or empty file gives `Absent`: `parse` is not called, and nothing is logged or
    // copied.
    if (bytes ? bytes->empty() : bytes.error().is_not_found()) return {};
    if (!bytes) {
        Loading loading = unread(bytes.error(), bound);
        loading.trouble = fmt::format("could not read {} ({})", path, loading.reason);
        // Passing no content says that the bytes were never had, so the backup must work from the
        // file itself. After a failed parse the bytes already read are handed over instead.
        return set_aside(path, std::nullopt, std::move(loading), "could not back it up");
    }
    const auto parsed = parse(*bytes);
    if (parsed) return {LoadOutcome::Loaded};
    Loading loading{.trouble = fmt::format("{} is unreadable ({})", path, parsed.error())};
    return set_aside(path, *bytes, std::move(loading), "could not be backed up");
}

bool is_protected_unreadable(const Path& path) {
    std::lock_guard lock(protected_mutex);
    // With nothing protected, the test ends before `names_of` looks up a real path. Otherwise a
    // match on either name is enough.
    return !protected_paths.empty() && std::ranges::any_of(names_of(path), [](const Path& name) {
        return protected_paths.contains(name);
    });
}

void mark_protected_unreadable(const Path& path) {
    std::lock_guard lock(protected_mutex);
    for (Path& name : names_of(path)) protected_paths.insert(std::move(name));
}

void clear_protected_unreadable(const Path& path) {
    std::lock_guard lock(protected_mutex);
    for (const Path& name : names_of(path)) protected_paths.erase(name);
}

void clear_protected_unreadable_in(const Path& folder) {
    const Path real = paths::real_path(folder).value_or(folder);
    std::lock_guard lock(protected_mutex);
    std::erase_if(protected_paths, [&](const Path& name) {
        // Paths were entered as given and as real ones, so the folder is matched in both forms.
        return paths::is_inside(name, folder) || paths::is_inside(name, real);
    });
}

BackupOutcome backup_copy_file(const Path& path, std::optional<std::string_view> content) {
    const auto name = paths::file_name(path);
    // Each `return {}` in this function gives `NotCopied`, on which `set_aside` protects the path.
    if (!name) return {};
    const std::string prefix = *name + ".unreadable-";
    std::vector<Path> copies = copies_oldest_first(path.parent_path(), prefix);
    // Loading the same broken file again and again thus makes one copy, where a new one each time
    // would push out older ones that differ. Only the newest copy is compared.
    if (content && !copies.empty() && files::read(copies.back()) == *content) {
        return {BackupOutcome::Kind::AlreadyCopied, copies.back()};
    }

    const Path copy = first_free_name(path.parent_path() / (prefix + file_name_stamp(wall_now())));
    if (!content) {
        // Only what is no larger than a data file is copied, and only from a regular file.
        const auto file = files::open_to_read(path);
        const auto status = file ? files::status(*file) : std::unexpected(file.error());
        if (!status || status->kind != files::Kind::File) return {};
        // Measured against the fixed limit, not the caller's `SizeBound`: under a bound of 100
        // MiB, a file of 300 MiB is refused by the load but still copied here, and stays in its
        // place.
        if (status->size > largest_data_file_bytes) {
            // After this nothing is left at `path`, so the next load finds the file `Absent`.
            if (!files::rename(path, copy)) return {};
            remove_oldest_copies(copies);
            return {BackupOutcome::Kind::Moved, copy};
        }
    }
    if (content) {
        // Whole or not at all, and through the held folder as the file was read.
        if (!create_data_file(copy, *content)) return {};
    } else if (!files::copy(path, copy) || !files::set_permissions(copy, owner_only)) {
        (void)files::remove(copy);  // Half a copy would push a whole one out later.
        return {};
    }
    // Comes last, so that a copy that failed costs no older one. `copies` was listed before the
    // new copy was made and does not contain it.
    remove_oldest_copies(copies);
    return {BackupOutcome::Kind::Copied, copy};
}

}  // namespace pelko
