#include "hook/data_folder.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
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
/// As large as the kernel lets an attribute be.
constexpr std::size_t most_access_list_bytes = 64 << 10;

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

/// Whether this process has the group, as its own or as one of its others.
bool holds_group(gid_t group) {
    if (::getegid() == group) return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count), 0);
    const int held = ::getgroups(count, groups.data());
    if (held <= 0) return false;
    groups.resize(static_cast<std::size_t>(held));
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

/// Whether the user is in the group and nobody else but the superuser is: as primary group, or on
/// its list of members. The lists are read in full; an error on the way, or a group that they do
/// not know, leaves the group shared. A group without members is that of the programs that run
/// with its rights, for whoever starts them.
bool is_users_alone(gid_t group) {
    if (!holds_group(group)) return false;
    std::vector<std::string> members;
    const struct group* entry = ::getgrgid(group);
    if (!entry) return false;
    for (char** member = entry->gr_mem; *member; ++member) members.emplace_back(*member);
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

std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t byte = count; byte-- > 0;) value = value << 8 | std::uint8_t(bytes[at + byte]);
    return value;
}

/// Whether the folder's access list names a user other than the user and the superuser, or a
/// group with another member, that may write to it, as far as the list's mask lets them. A list
/// that cannot be read counts as one that does.
bool access_list_lets_others_write(const File& folder) {
    // The kernel keeps it as a version, then entries of a tag, permissions and an id,
    // little-endian.
    constexpr std::uint32_t known_version = 2;
    constexpr std::size_t header_bytes = 4;
    constexpr std::size_t entry_bytes = 8;
    constexpr std::uint32_t named_user = 0x02;
    constexpr std::uint32_t named_group = 0x08;
    constexpr std::uint32_t may_write = 0x02;
    // A descriptor opened only for its path has its attributes read through its name here.
    const std::string path = "/proc/self/fd/" + format_integer(folder.fd());
    std::string list(most_access_list_bytes, '\0');
    const auto size = ::getxattr(path.c_str(), "system.posix_acl_access", list.data(), list.size());
    if (size < 0) return errno != ENODATA && errno != ENOTSUP;
    list.resize(std::size_t(size));
    if (list.size() < header_bytes || (list.size() - header_bytes) % entry_bytes != 0 ||
        little_endian(list, 0, 4) != known_version) {
        return true;
    }
    for (std::size_t at = header_bytes; at < list.size(); at += entry_bytes) {
        const auto tag = little_endian(list, at, 2);
        const auto id = little_endian(list, at + 4, 4);
        if (!(little_endian(list, at + 2, 2) & may_write)) continue;
        if (tag == named_user && !is_user_or_superuser(uid_t(id))) return true;
        if (tag == named_group && !is_users_alone(gid_t(id))) return true;
    }
    return false;
}

/// Whether no other user can move what is in the folder, nor put something else in its place.
/// Those whom its access list names may write to it where its group may.
bool is_safe_above(const File& folder, const struct stat& status) {
    if (!is_users_or_systems(status.st_uid)) return false;
    if (status.st_mode & S_ISVTX) return true;
    if (status.st_mode & S_IWOTH) return false;
    if (!(status.st_mode & S_IWGRP)) return true;
    return is_users_alone(status.st_gid) && !access_list_lets_others_write(folder);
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
    if (!reached || ::fstat(reached.fd(), &status) != 0 || !is_safe_above(reached, status)) {
        return File(-1);
    }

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
        if (!ahead.empty() && name != ".." && !is_safe_above(next, status)) return File(-1);
        reached = std::move(next);
    }
    const bool is_private = ::fstat(reached.fd(), &status) == 0 && status.st_uid == ::geteuid() &&
                            !(status.st_mode & (S_IWGRP | S_IWOTH));
    return is_private ? std::move(reached) : File(-1);
}

}  // namespace pelko::hook
