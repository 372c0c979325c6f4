#pragma once

#include <memory>
#include <string_view>

#include "base/result.h"
#include "core/state/core.h"

namespace pelko::service {

struct OpenedCore {
    std::unique_ptr<Core> core;
    /// Replies that were on their way have become notices, and a crash must not make them twice.
    bool needs_saving = false;
};

/// The card of the data files that could neither be read nor copied aside, and are not saved.
inline constexpr std::string_view unsaved_files_title = "Pelko can't save its settings";

/// A core with all that the data folder holds. A file that cannot be read is copied aside and
/// stops nothing. The core does not listen or look at the agents yet, and nothing was written.
Result<OpenedCore> open_core(CoreConfig config);

}  // namespace pelko::service
