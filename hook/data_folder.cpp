#include "hook/data_folder.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "hook/text.h"

namespace pelko::hook {

namespace {

constexpr mode_t owner_only = 0700;
constexpr uid_t superuser = 0;
/// As the kernel does, so that a loop of links ends.
constexpr int most_links_followed = 40;
constexpr std::size_t most_map_bytes = 64 << 10;

/// Whether `user` is the kernel's overflow id and this user namespace maps no user to it, so that
/// the id stands only for users that it does not map, as a sandbox shows the system's folders.
bool is_unmapped(uid_t user) {
    const auto overflow = read_file("/proc/sys/kernel/overflowuid", most_map_bytes);
    if (!overflow || trim(*overflow) != format_integer(user)) return false;
    const auto map = read_file("/proc/self/uid_map", most_map_bytes);
    if (!map) return false;
    const auto words = split_words(*map);
    for (std::size_t at = 0; at + 2 < words.size(); at += 3) {
        const auto inside = parse_integer<std::uint64_t>(words[at]);
        const auto count = parse_integer<std::uint64_t>(words[at + 2]);
        if (inside && count && user >= *inside && user - *inside < *count) return false;
    }
    return true;
}

bool is_users_or_systems(uid_t owner) {
    return owner == ::geteuid() || owner == superuser || is_unmapped(owner);
}

bool is_user_or_superuser(uid_t user) {
    return user == ::geteuid() || user == superuser;
}

/// Whether nobody but the user and the superuser is in the group: as primary group, or on its list
/// of members. The lists are read in full; an error on the way leaves the group shared.
bool is_users_alone(gid_t group) {
    std::vector<std::string> members;
    errno = 0;
    if (const struct group* entry = ::getgrgid(group)) {
        for (char** member = entry->gr_mem; *member; ++member) members.emplace_back(*member);
    } else if (errno != 0 && errno != ENOENT) {
        return false;
    }
    for (const auto& member : members) {
        const passwd* user = ::getpwnam(member.c_str());
        if (!user || !is_user_or_superuser(user->pw_uid)) return false;
    }
    bool alone = true;
    ::setpwent();
    for (;;) {
        errno = 0;
        const passwd* user = ::getpwent();
        if (!user) {
            alone = errno == 0 || errno == ENOENT;
            break;
        }
        if (user->pw_gid == group && !is_user_or_superuser(user->pw_uid)) {
            alone = false;
            break;
        }
    }
    ::endpwent();
    return alone;
}

/// Whether no other user can move what is in the folder, nor put something else in its place.
bool is_safe_above(const struct stat& folder) {
    if (!is_users_or_systems(folder.st_uid)) return false;
    if (folder.st_mode & S_ISVTX) return true;
    if (folder.st_mode & S_IWOTH) return false;
    return !(folder.st_mode & S_IWGRP) || is_users_alone(folder.st_gid);
}

/// Puts the names of `path` on the stack, the first one last.
void put_ahead(std::vector<std::string>& ahead, std::string_view path) {
    const auto names = split(path, '/');
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (!name->empty() && *name != ".") ahead.emplace_back(*name);
    }
}

File open_folder(int at, const char* name) {
    return File(::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

File open_data_folder(const std::string& data_dir) {
    std::vector<std::string> ahead;
    put_ahead(ahead, data_dir);
    if (!data_dir.starts_with('/')) {
        char folder[PATH_MAX];
        if (!::getcwd(folder, sizeof folder)) return File(-1);
        put_ahead(ahead, folder);
    }
    File reached = open_folder(AT_FDCWD, "/");
    struct stat status {};
    if (!reached || ::fstat(reached.fd(), &status) != 0 || !is_safe_above(status)) return File(-1);

    int links_followed = 0;
    while (!ahead.empty()) {
        const std::string name = std::move(ahead.back());
        ahead.pop_back();
        if (::fstatat(reached.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // Made by the user, in a folder that only the user can change.
            if (errno != ENOENT ||
                (::mkdirat(reached.fd(), name.c_str(), owner_only) != 0 && errno != EEXIST)) {
                return File(-1);
            }
            ahead.push_back(name);
            continue;
        }
        if (S_ISLNK(status.st_mode)) {
            char target[PATH_MAX];
            const auto length = ::readlinkat(reached.fd(), name.c_str(), target, sizeof target);
            if (!is_users_or_systems(status.st_uid) || ++links_followed > most_links_followed ||
                length <= 0 || std::size_t(length) == sizeof target) {
                return File(-1);
            }
            const std::string_view way(target, std::size_t(length));
            if (way.starts_with('/')) reached = open_folder(AT_FDCWD, "/");
            put_ahead(ahead, way);
            continue;
        }
        File next = open_folder(reached.fd(), name.c_str());
        if (!next || ::fstat(next.fd(), &status) != 0) return File(-1);
        // The data folder itself has rules of its own; ".." leads back to a folder on the way.
        if (!ahead.empty() && name != ".." && !is_safe_above(status)) return File(-1);
        reached = std::move(next);
    }
    const bool is_private = ::fstat(reached.fd(), &status) == 0 && status.st_uid == ::geteuid() &&
                            !(status.st_mode & (S_IWGRP | S_IWOTH));
    return is_private ? std::move(reached) : File(-1);
}

}  // namespace pelko::hook
