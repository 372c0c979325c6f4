#pragma once

#include "base/descriptor.h"
#include "base/paths.h"
#include "base/result.h"

namespace pelko::service {

/// Makes sure that the data folder is the user's alone before anything is kept or heard there, and
/// makes it where it is missing: the user owns it and no other user can write to it (a folder of
/// the user's own is narrowed to 0700, whatever the umask made it), no other user can move it away
/// or put another in its place, as none can change a folder above it (a folder that its group may
/// write to counts as the user's only where the user is in that group and nobody else is, and its
/// access list names nobody else who may write), no link on the way to it is another user's, and no
/// entry in it is another user's (neither its lock nor its socket the superuser's either). Nothing
/// is made on a way that fails. Hooks send the user's tool calls to the socket there and take its
/// answers. Gives the folder, opened for lookups and writes inside it, which stays that folder
/// whatever becomes of its path. The error names the folder and what is wrong.
Result<Descriptor> secure_data_folder(const Path& data_home);

}  // namespace pelko::service
