#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/state/core.h"

namespace pelko::inline state {

/// How the core opens a link, a file or an application without knowing the desktop.
class Opener {
public:
    /// Must not wait, and reports its own failures.
    using Open = std::function<void(const std::string& target)>;

    /// The desktop application installs one; a headless host does not.
    void install(Open open);
    void open(const std::string& target);

private:
    std::mutex mutex_;
    Open open_;
};

/// Opens the target, if there is one and this computer has a desktop. Openings never overlap.
void with_opener(Core& core, const std::optional<std::string>& target);

}  // namespace pelko::inline state
