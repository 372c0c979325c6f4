#include "core/state/opener.h"

namespace pelko::inline state {

void Opener::install(Open open) {
    std::lock_guard lock(mutex_);
    open_ = std::move(open);
}

void Opener::open(const std::string& target) {
    std::lock_guard lock(mutex_);
    if (open_) open_(target);
}

void with_opener(Core& core, const std::optional<std::string>& target) {
    if (target) core.opener->open(*target);
}

}  // namespace pelko::inline state
