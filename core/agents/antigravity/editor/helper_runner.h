#pragma once

#include <string_view>

#include "core/readings/runner.h"

/// The editor as the helper that reads messages; see `readings::Runner`.
namespace pelko::antigravity {

readings::Readiness helper_readiness(Core& core);
readings::HelperAnswer ask_helper(Core& core, std::string_view prompt);

}  // namespace pelko::antigravity
