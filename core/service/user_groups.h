#pragma once

#include <sys/types.h>

#include <string>

namespace pelko::service {

/// Whether `user` is the group's only member but the superuser: no other user has it as primary
/// group, and its member list names no other user. A group that the user databases cannot tell
/// about in full counts as shared. Blocks while the databases are read, which may take a directory
/// service's time.
bool is_users_alone(gid_t group, uid_t user);

/// The group's name, or its number where it has none.
std::string group_name(gid_t group);

}  // namespace pelko::service
