#include "core/service/user_groups.h"

#include <grp.h>
#include <pwd.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

namespace pelko::service {
namespace {

constexpr uid_t superuser = 0;
constexpr size_t first_buffer_bytes = 16 << 10;
/// A group this large is not one person's.
constexpr size_t most_buffer_bytes = 64 << 20;

/// What a reentrant lookup of the user databases found: nothing with no error when there is no
/// such entry, or at the end of a walk.
template <class Entry>
struct Found {
    std::optional<Entry> entry;
    int error = 0;
};

/// Runs the lookup with a buffer that grows while it is too small.
template <class Entry, class Lookup>
Found<Entry> look_up(Lookup lookup, std::vector<char>& buffer) {
    if (buffer.empty()) buffer.resize(first_buffer_bytes);
    for (;;) {
        Entry entry{};
        Entry* found = nullptr;
        const int failed = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (failed == ERANGE && buffer.size() < most_buffer_bytes) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (failed != 0) return {.error = failed};
        return {.entry = found ? std::optional(entry) : std::nullopt};
    }
}

Found<struct group> group_entry(gid_t group, std::vector<char>& buffer) {
    return look_up<struct group>(
        [&](struct group* into, char* bytes, size_t size, struct group** found) {
            return getgrgid_r(group, into, bytes, size, found);
        },
        buffer);
}

std::optional<uid_t> user_named(const char* name) {
    std::vector<char> buffer;
    const auto found =
        look_up<passwd>([&](passwd* into, char* bytes, size_t size,
                            passwd** found) { return getpwnam_r(name, into, bytes, size, found); },
                        buffer);
    return found.entry ? std::optional(found.entry->pw_uid) : std::nullopt;
}

/// Whether every user whose primary group this is, is `user` or the superuser. The walk through
/// the user database has one position for the whole process.
bool has_no_other_primary_member(gid_t group, uid_t user) {
    static std::mutex walking;
    std::lock_guard lock(walking);
    setpwent();
    std::vector<char> buffer;
    bool alone = true;
    for (;;) {
        const auto found =
            look_up<passwd>([](passwd* into, char* bytes, size_t size,
                               passwd** found) { return getpwent_r(into, bytes, size, found); },
                            buffer);
        if (!found.entry) {
            // The end of the walk reads as "no such entry"; anything else leaves it untold.
            alone = found.error == 0 || found.error == ENOENT;
            break;
        }
        const passwd& entry = *found.entry;
        if (entry.pw_gid == group && entry.pw_uid != user && entry.pw_uid != superuser) {
            alone = false;
            break;
        }
    }
    endpwent();
    return alone;
}

/// Whether this process has the group, as its own or as one of its others.
bool holds_group(gid_t group) {
    if (getegid() == group) return true;
    const int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count), 0);
    const int held = getgroups(count, groups.data());
    if (held <= 0) return false;
    groups.resize(static_cast<std::size_t>(held));
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

}  // namespace

GroupMembers group_members(gid_t group, uid_t user) {
    std::vector<char> buffer;
    const auto found = group_entry(group, buffer);
    if (found.error != 0 || !found.entry) return GroupMembers::Others;
    for (char** member = found.entry->gr_mem; *member; ++member) {
        const auto id = user_named(*member);
        if (id != user && id != superuser) return GroupMembers::Others;
    }
    if (!has_no_other_primary_member(group, user)) return GroupMembers::Others;
    return holds_group(group) ? GroupMembers::UsersAlone : GroupMembers::NotUsers;
}

std::string group_name(gid_t group) {
    std::vector<char> buffer;
    const auto found = group_entry(group, buffer);
    return found.entry ? std::string(found.entry->gr_name) : std::to_string(group);
}

std::string user_name(uid_t user) {
    std::vector<char> buffer;
    const auto found =
        look_up<passwd>([&](passwd* into, char* bytes, size_t size,
                            passwd** found) { return getpwuid_r(user, into, bytes, size, found); },
                        buffer);
    return found.entry ? std::string(found.entry->pw_name) : std::to_string(user);
}

}  // namespace pelko::service
