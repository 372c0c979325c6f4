#include "core/state/opener.h"

namespace pelko::inline state {

void Opener::install(Open open) {
    std::lock_guard lock(mutex_);
    open_ = std::move(open);
}

Result<void> Opener::open(const std::string& target) {
    // An opening waits a moment, and no wait may hold a lock.
    const Open open = [&] {
        std::lock_guard lock(mutex_);
        return open_;
    }();
    return open ? open(target) : Result<void>{};
}

Result<void> with_opener(Core& core, const std::optional<std::string>& target) {
    return target ? core.opener->open(*target) : Result<void>{};
}

}  // namespace pelko::inline state
