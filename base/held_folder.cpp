/*
 * Changes files under one folder that is held open, and refuses once its path no longer leads to
 * that same folder. Each operation on a file starts with `reach`, which checks the held folder,
 * opens the folders below it one by one without following links, and yields a `Way`: the opened
 * folders and the last name. The work is then done relative to those descriptors, so renaming a
 * folder on the way cannot divert it. `hold` swaps in another descriptor under the mutex, while
 * calls already running keep the one they took.
 */
#include "base/held_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "base/files.h"
#include "base/system_call.h"
#include "base/utility.h"

namespace pelko {
namespace {

constexpr mode_t owner_only = 0700;

bool is_same(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// The folder that `path` leads to, opened afresh, where it is the one held and still there:
/// opened by the way that leads there now, so that a mount that made it read-only meanwhile is
/// heeded.
std::optional<Descriptor> open_if_held(const Path& path, const Descriptor& held) {
    // O_PATH asks for no read permission on the folder, yet its descriptor serves for `fstat` and
    // as the start of the `*at` calls.
    Descriptor found(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat held_status {};
    struct stat found_status {};
    // A link count of 0 means that the held folder was removed. While it is held open its inode
    // number cannot go to another folder, so equal device and inode numbers do mean the same
    // folder.
    if (!found || ::fstat(held.get(), &held_status) != 0 || held_status.st_nlink == 0 ||
        ::fstat(found.get(), &found_status) != 0 || !is_same(held_status, found_status)) {
        return std::nullopt;
    }
    return found;
}

/// The folder `name` in `folder`, made where it is missing and `make` is set, never through a link.
Result<Descriptor> inner_folder(int folder, const std::string& name, bool make = true) {
    // There are at most two rounds: the first finds the folder missing and makes it, the second
    // opens it. If it is missing again by then, the error is returned.
    for (int attempt = 0;; ++attempt) {
        const auto opened = system_call([&] {
            return ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        });
        if (opened) return Descriptor(*opened);
        if (!opened.error().is_not_found() || attempt > 0 || !make) {
            return std::unexpected(opened.error());
        }
        const auto made = system_call([&] { return ::mkdirat(folder, name.c_str(), owner_only); });
        // EEXIST means that something took the name in the meantime. The second round then
        // decides: a folder is opened, while a link or a file fails.
        if (!made && made.error().code != EEXIST) return std::unexpected(made.error());
    }
}

Result<void> write_new(int folder, const std::string& name, std::string_view bytes, mode_t mode) {
    const Descriptor file(TRY(system_call([&] {
        return ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        mode);
    })));
    TRY(files::write_all(file, bytes));
    return files::flush(file);
}

/// The error, with the step and the path that it failed on; its code is kept.
std::unexpected<Error> failure(std::string_view action, const Path& path, Error error) {
    // `remove_tree` relies on the code surviving this, as it asks the error from `reach` whether
    // something was not found.
    error.message = fmt::format("could not {} {}: {}", action, path, error.message);
    return std::unexpected(std::move(error));
}

/// Writes `bytes` to a new file beside `name` in the folder `at`, hands its name to `place`, and
/// removes what is left of it then.
Result<void> write_beside(int at, const Path& file, const std::string& name, std::string_view bytes,
                          mode_t mode,
                          const std::function<Result<void>(const std::string&)>& place) {
    const std::string temporary = files::temporary_name(name);
    // Runs after `place` in either case. After a rename the name is gone and the call finds
    // nothing; after a link it removes the extra name and the file keeps its final one.
    Finally discard([&] { (void)::unlinkat(at, temporary.c_str(), 0); });
    if (auto written = write_new(at, temporary, bytes, mode); !written) {
        return failure("write", file.parent_path() / temporary, written.error());
    }
    return place(temporary);
}

/// The names in the folder opened as `folder`, "." and ".." aside.
Result<std::vector<std::string>> names_in(int folder) {
    // Opening "." again gives the listing its own descriptor and read position. `fdopendir` takes
    // that descriptor over and `closedir` closes it, while `folder` stays open for the caller.
    const int listed =
        TRY(system_call([&] { return ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    DIR* listing = ::fdopendir(listed);
    if (!listing) {
        // The error is taken before `close`, which could overwrite `errno`.
        const auto error = fail_errno();
        ::close(listed);
        return error;
    }
    const Finally close_listing([&] { ::closedir(listing); });
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}

/// Removes `name` in `folder` with all that it holds, never through a link: a link is removed
/// itself. One that is not there is no failure.
Result<void> remove_all_at(int folder, const std::string& name, const Path& shown) {
    const auto removed = system_call([&] { return ::unlinkat(folder, name.c_str(), 0); });
    if (removed || removed.error().is_not_found()) return {};
    // Linux answers EISDIR when `unlinkat` without AT_REMOVEDIR meets a folder. Only then is there
    // something to go down into.
    if (removed.error().code != EISDIR) return failure("remove", shown, removed.error());
    const auto opened = system_call([&] {
        // If a link has taken the folder's place since the call above, O_NOFOLLOW makes this fail
        // instead of emptying the folder that the link leads to.
        return ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
    if (!opened) {
        if (opened.error().is_not_found()) return {};
        return failure("open", shown, opened.error());
    }
    const Descriptor inner(*opened);
    // The names are collected in full before anything is removed, so the listing is not read while
    // the folder changes.
    const auto names = names_in(inner.get());
    if (!names) return failure("list", shown, names.error());
    // Each level keeps one descriptor open until its contents are gone. The first failure ends the
    // removal, and what was already removed stays removed. `shown` serves only the messages.
    for (const std::string& inside : *names)
        TRY(remove_all_at(inner.get(), inside, shown / inside));
    const auto emptied =
        system_call([&] { return ::unlinkat(folder, name.c_str(), AT_REMOVEDIR); });
    if (!emptied && !emptied.error().is_not_found()) {
        return failure("remove", shown, emptied.error());
    }
    return {};
}

}  // namespace

HeldFolder::HeldFolder(Path path, Descriptor folder)
    : path_(std::move(path)), folder_(std::make_shared<const Descriptor>(std::move(folder))) {}

Result<HeldFolder::Way> HeldFolder::reach(const Path& file, bool make_folders) const {
    const std::string_view action = make_folders ? "write" : "open";
    const auto relative = paths::strip_folder(file, path_);
    const auto names =
        relative ? std::vector<Path>(relative->begin(), relative->end()) : std::vector<Path>{};
    // The held folder itself is no valid target, nor is a path outside it or one with a part that
    // `is_plain_name` refuses. This comes before any folder is opened or made.
    if (names.empty() || std::ranges::any_of(names, [](const Path& name) {
            return !paths::is_plain_name(name.native());
        })) {
        return fail("could not {} {}: it is not a file in {}", action, file, path_);
    }
    // The freshly opened descriptor is used from here on, not the held one, which only proves that
    // the folder is the same.
    auto held = open_if_held(path_, *folder());
    if (!held) {
        return fail("could not {} {}: the folder {} was removed or replaced", action, file, path_);
    }
    Way way;
    way.folders.push_back(*std::move(held));
    Path reached = path_;
    // All parts but the last are folders. With "/srv/data" held, "/srv/data/a/b.txt" opens "a" and
    // leaves "b.txt" as the name; "/srv/data/b.txt" skips the loop. The last part is not looked at
    // here, so it may be missing or a link.
    for (size_t index = 0; index + 1 < names.size(); ++index) {
        reached /= names[index];
        auto inner = inner_folder(way.at(), names[index].native(), make_folders);
        if (!inner) return failure(make_folders ? "create" : "open", reached, inner.error());
        // The way keeps the opened folders, so their descriptors last as long as the caller uses
        // it.
        way.folders.push_back(*std::move(inner));
    }
    way.name = names.back().native();
    return way;
}

Result<void> HeldFolder::replace(const Path& file, std::string_view bytes, mode_t mode) {
    const Way way = TRY(reach(file));
    return write_beside(
        way.at(), file, way.name, bytes, mode, [&](const std::string& temporary) -> Result<void> {
            const auto renamed = system_call([&] {
                // Both names are in the same opened folder, so the file is swapped in one step,
                // and a link of that name is replaced rather than followed.
                return ::renameat(way.at(), temporary.c_str(), way.at(), way.name.c_str());
            });
            if (!renamed) return failure("replace", file, renamed.error());
            return {};
        });
}

Result<void> HeldFolder::create(const Path& file, std::string_view bytes, mode_t mode) {
    const Way way = TRY(reach(file));
    return write_beside(
        way.at(), file, way.name, bytes, mode, [&](const std::string& temporary) -> Result<void> {
            // A second name for the written file appears whole, and only where the name is free.
            const auto linked = system_call([&] {
                return ::linkat(way.at(), temporary.c_str(), way.at(), way.name.c_str(), 0);
            });
            // Passed on without the path or step added, and with its code, so that a caller can
            // recognise EEXIST as a name already taken.
            if (!linked) return std::unexpected(linked.error());
            return {};
        });
}

Result<void> HeldFolder::append(const Path& file, std::string_view bytes, mode_t mode) {
    const Way way = TRY(reach(file));
    const auto opened = system_call([&] {
        return ::openat(way.at(), way.name.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, mode);
    });
    if (!opened) return failure("open", file, opened.error());
    const Descriptor written(*opened);
    if (auto wrote = files::write_all(written, bytes); !wrote) {
        return failure("write", file, wrote.error());
    }
    return files::flush(written);
}

Result<void> HeldFolder::remove(const Path& file) {
    const Way way = TRY(reach(file));
    const auto removed = system_call([&] { return ::unlinkat(way.at(), way.name.c_str(), 0); });
    // A file that is already gone counts as removed. A folder of that name is an error, since only
    // `remove_tree` removes folders.
    if (!removed && !removed.error().is_not_found()) {
        return failure("remove", file, removed.error());
    }
    return {};
}

Result<void> HeldFolder::remove_tree(const Path& inner) {
    // Passing false keeps a removal from making the folders that lead to its target.
    const auto way = reach(inner, false);
    if (!way) {
        // Where a folder on the way is missing, so is all in it.
        if (way.error().is_not_found()) return {};
        return std::unexpected(way.error());
    }
    return remove_all_at(way->at(), way->name, inner);
}

Result<Descriptor> HeldFolder::open(const Path& file, int flags, mode_t mode) {
    const Way way = TRY(reach(file, false));
    const auto opened =
        system_call([&] { return ::openat(way.at(), way.name.c_str(), flags | O_CLOEXEC, mode); });
    if (!opened) return failure("open", file, opened.error());
    return Descriptor(*opened);
}

Result<void> HeldFolder::make_folder(const Path& inner) {
    const Way way = TRY(reach(inner));
    // This also succeeds for a folder that was there before, with whatever permissions it has,
    // hence the explicit change below.
    if (auto made = inner_folder(way.at(), way.name); !made) {
        return failure("create", inner, made.error());
    }
    // Opened to be changed, as a folder reached by its name alone: never a link in its place.
    const auto opened = system_call([&] {
        // `fchmod` does not work on an O_PATH descriptor such as `inner_folder` returns, so the
        // folder is opened a second time for reading.
        return ::openat(way.at(), way.name.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
    if (!opened) return failure("open", inner, opened.error());
    const Descriptor folder(*opened);
    if (const auto changed = system_call([&] { return ::fchmod(folder.get(), owner_only); });
        !changed) {
        return failure("change the permissions of", inner, changed.error());
    }
    return {};
}

bool HeldFolder::is_in_place() const {
    // The answer holds only for the moment of the call, so the operations check again for
    // themselves in `reach`.
    return open_if_held(path_, *folder()).has_value();
}

void HeldFolder::hold(Descriptor folder) {
    auto held = std::make_shared<const Descriptor>(std::move(folder));
    std::lock_guard lock(mutex_);
    // The former descriptor closes once the last call that still has a copy of its pointer lets
    // go.
    folder_ = std::move(held);
}

std::shared_ptr<const Descriptor> HeldFolder::folder() const {
    std::lock_guard lock(mutex_);
    // Returns a copy of the pointer made under the lock, so the descriptor stays open for the
    // caller even if `hold` replaces it right afterwards.
    return folder_;
}

}  // namespace pelko
