#pragma once

#include <sys/types.h>

#include "base/paths.h"
#include "base/result.h"

namespace pelko::service {

/// Whether the folder's access list names a user other than `user` and the superuser, or a group
/// that is not `user`'s alone, that may write to it. The list's mask, which the group's bits of
/// the folder's mode show, caps what those entries may do: a folder whose group may not write has
/// none that can. False for a folder without a list, or on a file system that keeps none. Fails
/// where the list cannot be read, or is not one that this reader knows.
Result<bool> access_list_lets_others_write(const Path& folder, uid_t user);

}  // namespace pelko::service
