#pragma once

#include <string>

#include "hook/system.h"

namespace pelko::hook {

/// The data folder, opened along a way that no other user can change, as the application checks it:
/// every folder above it is the user's or the system's, and no other user can write to one but in a
/// sticky folder (its group counts only where the user is in it and nobody else is, nor its access
/// list names another), and every link on the way is the user's or the system's. The folder itself
/// is the user's and nobody else can write to it. Folders that are missing are made (0700) once the
/// way to them has been checked. None where any of that fails: whoever else could change the way
/// could have the hook write into any folder of the user's.
File open_data_folder(const std::string& data_dir);

}  // namespace pelko::hook
