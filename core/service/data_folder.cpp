#include "core/service/data_folder.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "base/files.h"
#include "base/log.h"
#include "base/system_call.h"
#include "base/text.h"
#include "core/service/access_list.h"
#include "core/service/user_groups.h"

namespace pelko::service {
namespace {

constexpr mode_t owner_only = 0700;
constexpr mode_t others_write = S_IWGRP | S_IWOTH;
constexpr uid_t superuser = 0;
/// As the kernel does, so that a loop of links ends.
constexpr int most_links_followed = 40;

/// The files of the data folder through which another user could speak for Pelko or keep it out.
constexpr std::string_view guarded_entries[] = {"core.lock", "pelko.sock"};

/// Whether `user` is the kernel's overflow id and this user namespace maps no user to it, so that
/// the id stands only for users that it does not map. A sandbox's or a container's namespace shows
/// the system's folders so. Outside one, every id is mapped: the overflow id is then the user
/// "nobody", whose folders are no more the system's than any other user's.
bool is_unmapped(uid_t user) {
    const auto overflow = files::read("/proc/sys/kernel/overflowuid");
    if (!overflow || text::trim(*overflow) != std::to_string(user)) return false;
    const auto map = files::read("/proc/self/uid_map");
    if (!map) return false;
    std::istringstream ranges(*map);
    for (uint64_t inside = 0, outside = 0, count = 0; ranges >> inside >> outside >> count;) {
        if (user >= inside && user - inside < count) return false;
    }
    return true;
}

/// Whether the owner of an entry, a folder or a link, is the user or the system, so that no other
/// user may change what it leads to.
bool is_users_or_systems(uid_t owner) {
    return owner == geteuid() || owner == superuser || is_unmapped(owner);
}

/// What makes a folder above the data folder unsafe, or nothing. The system's folders belong to
/// the superuser. Every user may write to a sticky folder such as the temporary one, but only the
/// owner of an entry may move it. A folder that its group can write is as safe as one of the user's
/// alone when the user is in that group and nobody else is, as in the group of the user's own that
/// the usual umask lets write to every folder. A group without members is that of the programs
/// that run with its rights, for whoever starts them. The users and groups that its access list
/// names may write to it where its group may.
Result<std::optional<std::string>> unsafe_ancestor(const Path& path, const files::Status& folder) {
    using Unsafe = std::optional<std::string>;
    if (!is_users_or_systems(folder.owner)) return Unsafe("belongs to another user");
    if (folder.permissions & S_ISVTX) return Unsafe();
    if (folder.permissions & S_IWOTH) return Unsafe("every user can write to");
    if (!(folder.permissions & S_IWGRP)) return Unsafe();
    switch (group_members(folder.group, geteuid())) {
        case GroupMembers::UsersAlone:
            break;
        case GroupMembers::Others:
            return Unsafe(fmt::format("other members of its group {} can write to",
                                      group_name(folder.group)));
        case GroupMembers::NotUsers:
            return Unsafe(fmt::format("its group {} can write to, and you are not in that group",
                                      group_name(folder.group)));
    }
    const auto listed = access_list_lets_others_write(path, geteuid());
    if (!listed) return fail("Cannot check {}: {}", path, listed.error());
    if (*listed) return Unsafe("users that its access list names can write to");
    return Unsafe();
}

/// Who may change an entry of this owner's, in the words of a refusal.
std::string owner_words(uid_t owner) {
    if (owner == geteuid()) return "you";
    if (owner == superuser || is_unmapped(owner)) return "the system";
    return fmt::format("the user {}", user_name(owner));
}

std::string_view kind_words(mode_t mode) {
    if (S_ISLNK(mode)) return "link";
    if (S_ISDIR(mode)) return "folder";
    return S_ISREG(mode) ? "file" : "special file";
}

/// Whether a failure to open or read an entry that Pelko had just seen as `seen` can only mean that
/// it was changed meanwhile: a folder does not become missing, a file or a link by itself, nor a
/// link anything else. A second look may not see the change, as what was taken away can be put
/// back (or swapped back) before it is taken.
bool failure_means_change(const struct stat& seen, const Error& error) {
    if (error.is_not_found()) return true;
    if (S_ISLNK(seen.st_mode)) return error.code == EINVAL;
    return S_ISDIR(seen.st_mode) && (error.code == ENOTDIR || error.code == ELOOP);
}

/// The refusal for an entry on the way that was not where Pelko had just seen it, or nothing where
/// it is there still as it was and `failed` does not tell of a change: another user took theirs
/// away, or put something else in its place.
std::optional<Error> change_on_the_way(const Path& data_home, int folder, const Path& name,
                                       const Path& path, const struct stat& seen,
                                       const Error& failed) {
    struct stat now {};
    const bool gone = ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0;
    const bool same = !gone && now.st_dev == seen.st_dev && now.st_ino == seen.st_ino &&
                      (now.st_mode & S_IFMT) == (seen.st_mode & S_IFMT);
    if (same && !failure_means_change(seen, failed)) return std::nullopt;
    return Error{fmt::format(
        "Pelko's data folder {} changed while Pelko checked the way to it: {}, a {} of {}, was {}. "
        "Start Pelko again, or use a folder that only you and the system can change.",
        data_home, path, kind_words(seen.st_mode), owner_words(seen.st_uid),
        gone ? "taken away" : "replaced")};
}

/// A folder on the way, opened for lookups in it alone. What comes next is then found in this very
/// folder, whatever another user does to the path meanwhile.
Result<Descriptor> open_folder(int at, const Path& name) {
    return Descriptor(TRY(system_call([&] {
        return ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    })));
}

/// Follows the path to the data folder one entry at a time, as the kernel does, and checks each
/// folder above it and each link on the way: once none of them can be changed by another user, the
/// path leads to the same folder for as long as Pelko uses it. A missing folder is made (0700)
/// inside the one that was opened and checked before it, so that nothing is ever made at the end of
/// a link that another user put in its place meanwhile. Gives the folder's real path, and the
/// folder itself, opened.
Result<std::pair<Path, Descriptor>> make_way_to(const Path& data_home) {
    std::error_code failed;
    const Path absolute = std::filesystem::absolute(data_home, failed);
    if (failed) return fail("Cannot check {}: {}", data_home, failed.message());
    // The names still to follow, the next one last.
    std::vector<Path> ahead;
    const auto put_ahead = [&](const Path& path) {
        const auto first = ahead.size();
        for (const auto& name : path.relative_path()) {
            if (!name.empty() && name != ".") ahead.push_back(name);
        }
        std::reverse(ahead.begin() + std::ptrdiff_t(first), ahead.end());
    };
    const auto check_folder = [&](const Path& folder, const files::Status& status) -> Result<void> {
        if (const auto unsafe = TRY(unsafe_ancestor(folder, status))) {
            return fail(
                "Pelko's data folder {} lies in {}, which {}. Use a folder that only you "
                "and the system can change.",
                data_home, folder, *unsafe);
        }
        return {};
    };
    const auto cannot = [&](std::string_view action, const Path& path, const Error& error) {
        return fail("Cannot {} {}: {}", action, path, error);
    };
    // A failure to read what was found just before may be another user's doing, and what is in
    // the way, another user's.
    const auto cannot_follow = [&](int at, const Path& name, const Path& path,
                                   const struct stat& seen, const Error& error) {
        if (auto changed = change_on_the_way(data_home, at, name, path, seen, error)) {
            return std::unexpected(*std::move(changed));
        }
        if (!S_ISDIR(seen.st_mode) && !S_ISLNK(seen.st_mode) && !is_users_or_systems(seen.st_uid)) {
            return fail(
                "Pelko's data folder {} cannot be reached: {} is a {} of {}, not a folder. Use a "
                "folder that only you and the system can change.",
                data_home, path, kind_words(seen.st_mode), owner_words(seen.st_uid));
        }
        return cannot("check", path, error);
    };

    Path reached = absolute.root_path();
    const auto open_root = [&]() -> Result<Descriptor> {
        auto root = open_folder(AT_FDCWD, reached);
        if (!root) return cannot("check", reached, root.error());
        const auto status = files::status(*root);
        if (!status) return cannot("check", reached, status.error());
        TRY(check_folder(reached, *status));
        return root;
    };
    Descriptor folder = TRY(open_root());
    put_ahead(absolute);
    int links_followed = 0;
    while (!ahead.empty()) {
        const Path name = std::move(ahead.back());
        ahead.pop_back();
        if (name == "..") {
            // Back up to a folder that was checked on the way down.
            auto above = open_folder(folder.get(), name);
            if (!above) return cannot("check", reached.parent_path(), above.error());
            folder = *std::move(above);
            reached = reached.parent_path();
            continue;
        }
        const Path next = reached / name;
        struct stat entry {};
        const auto found = system_call(
            [&] { return ::fstatat(folder.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW); });
        if (!found && found.error().is_not_found()) {
            const auto made =
                system_call([&] { return ::mkdirat(folder.get(), name.c_str(), owner_only); });
            if (!made && made.error().code != EEXIST) {
                return cannot("create", next, made.error());
            }
            // Looked at again: another user may have put something there first.
            ahead.push_back(name);
            continue;
        }
        if (!found) return cannot("check", next, found.error());
        if (S_ISLNK(entry.st_mode)) {
            if (!is_users_or_systems(entry.st_uid)) {
                return fail(
                    "Pelko's data folder {} is reached through {}, a link that belongs to another "
                    "user. Use a folder that only you and the system can change.",
                    data_home, next);
            }
            if (++links_followed > most_links_followed) {
                return fail("Cannot check {}: {}", data_home, std::strerror(ELOOP));
            }
            std::string target(PATH_MAX, '\0');
            const auto length = system_call([&] {
                return ::readlinkat(folder.get(), name.c_str(), target.data(), target.size());
            });
            if (!length) return cannot_follow(folder.get(), name, next, entry, length.error());
            if (std::size_t(*length) == target.size()) {
                return fail("Cannot check {}: {}", next, std::strerror(ENAMETOOLONG));
            }
            target.resize(std::size_t(*length));
            if (Path(target).is_absolute()) {
                reached = Path(target).root_path();
                folder = TRY(open_root());
            }
            put_ahead(target);
            continue;
        }
        auto inner = open_folder(folder.get(), name);
        if (!inner) return cannot_follow(folder.get(), name, next, entry, inner.error());
        const auto status = files::status(*inner);
        if (!status) return cannot("check", next, status.error());
        // The data folder itself has rules of its own.
        if (!ahead.empty()) TRY(check_folder(next, *status));
        folder = *std::move(inner);
        reached = next;
    }
    return std::pair(std::move(reached), std::move(folder));
}

Result<void> narrow_to_owner(const Path& data_home, const Path& real, mode_t permissions) {
    if ((permissions & 07777) == owner_only) return {};
    const auto narrowed = files::set_permissions(real, owner_only);
    const auto now = files::status(real);
    if (!now) return fail("Cannot check {}: {}", data_home, now.error());
    if (now->permissions & others_write) {
        return fail(
            "Pelko's data folder {} can be written by other users, and its permissions "
            "could not be narrowed to yours alone: {}",
            data_home, narrowed ? "its file system keeps them" : narrowed.error().message);
    }
    // Others may still read it, which is not worth refusing to start for.
    if (!narrowed) log_line("pelko: could not narrow {} to 0700: {}", data_home, narrowed.error());
    return {};
}

}  // namespace

Result<Descriptor> secure_data_folder(const Path& data_home) {
    // Nothing is made on a way that another user could change.
    auto [real, opened] = TRY(make_way_to(data_home));
    const auto folder = files::status(opened);
    if (!folder) return fail("Cannot check {}: {}", data_home, folder.error());
    if (folder->owner != geteuid()) {
        return fail("Pelko's data folder {} belongs to another user. Use a folder of your own.",
                    data_home);
    }
    TRY(narrow_to_owner(data_home, real, folder->permissions));
    const auto owner_of = [&](const Path& name) -> std::optional<uid_t> {
        struct stat entry {};
        if (::fstatat(opened.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return {};
        return entry.st_uid;
    };
    const auto refusal = [&](const Path& name) {
        return fail(
            "{} in Pelko's data folder belongs to another user. Remove it, or use a folder of "
            "your own.",
            data_home / name);
    };
    for (const auto name : guarded_entries) {
        if (const auto owner = owner_of(name); owner && *owner != geteuid()) return refusal(name);
    }
    // While the folder was open to others, they may have left files of theirs for Pelko to read,
    // such as the settings that say what the host runs. The superuser's are no stranger's.
    for (const auto& entry : files::entries(real)) {
        const auto owner = owner_of(entry.name);
        if (owner && *owner != geteuid() && *owner != superuser) return refusal(entry.name);
    }
    return std::move(opened);
}

}  // namespace pelko::service
