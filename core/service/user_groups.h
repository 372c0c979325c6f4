#pragma once

#include <sys/types.h>

#include <string>

namespace pelko::service {

/// Who may act with a group's rights, besides the superuser.
enum class GroupMembers {
    /// The user alone: this process has the group, and no other user is in it.
    UsersAlone,
    /// Another user has it as primary group, or its member list names another user. So counts a
    /// group that the user databases cannot tell about in full.
    Others,
    /// Nobody else is in it, nor is the user: what runs with its rights is another's program.
    NotUsers,
};

/// Who is in the group, as seen from this process of `user`'s. Blocks while the databases are
/// read, which may take a directory service's time.
GroupMembers group_members(gid_t group, uid_t user);

/// The group's name, or its number where it has none.
std::string group_name(gid_t group);
/// The user's name, or the number where there is none.
std::string user_name(uid_t user);

}  // namespace pelko::service
