#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/state/core.h"

namespace pelko::routines {

/// Writes the whole list to "routines.json" at once, so that the file matches the list when it
/// returns. Under the lock, as every change of the list is. A failure is logged, and the list in
/// memory stays as it is, to be written with the next change.
void save_routines(const Core& core, const std::vector<Routine>& routines);

/// The name that a folder is shown by: its last component, or the whole text when it has none.
std::string last_path_component(std::string_view path);

/// Whether this computer runs the routine: its agent is one that it serves.
bool is_served(const Core& core, const Routine& routine);

}  // namespace pelko::routines
