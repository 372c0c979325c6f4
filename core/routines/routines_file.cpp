#include "core/routines/routines_file.h"

#include "base/data_file.h"
#include "base/json/codec.h"

namespace pelko::routines {

void save_routines(const Core& core, const std::vector<Routine>& routines) {
    // A file write under the lock: the routines are few, and their file must follow the list.
    (void)write_file_atomic(core.config.routines_file(), json::to_pretty_text(routines));
}

std::string last_path_component(std::string_view path) {
    auto trimmed = path;
    while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    const auto slash = trimmed.rfind('/');
    const auto last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    return std::string(last.empty() ? path : last);
}

bool is_served(const Core& core, const Routine& routine) {
    return core.config.serves(routine.agent);
}

}  // namespace pelko::routines
