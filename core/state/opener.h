#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "core/state/core.h"

namespace pelko::inline state {

/// How the core opens a link, a file or an application without knowing the desktop.
class Opener {
public:
    /// Waits at most a moment. Fails when the desktop says at once that it cannot open it; a
    /// failure that comes later it reports itself.
    using Open = std::function<Result<void>(const std::string& target)>;

    /// The desktop application installs one; a headless host does not.
    void install(Open open);
    Result<void> open(const std::string& target);

private:
    std::mutex mutex_;
    Open open_;
};

/// Opens the target, if there is one and this computer has a desktop. Fails as `Opener::Open`
/// does.
Result<void> with_opener(Core& core, const std::optional<std::string>& target);

}  // namespace pelko::inline state
