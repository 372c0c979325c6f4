#pragma once

#include <string>
#include <string_view>

#include "core/readings/runner.h"

/// Claude Code as the helper that reads messages; see `readings::Runner`.
namespace pelko::claude {

readings::Readiness helper_readiness(Core& core);

/// Tries each usable account in turn, and marks those that turn out signed out or out of usage.
readings::HelperAnswer ask_helper(Core& core, std::string_view prompt);

/// Checks the accounts that were not checked lately. Waits.
void refresh_stale_sign_ins(Core& core);

/// "Claude is", or "Work and Home are".
std::string out_of_usage_subject(Core& core);

}  // namespace pelko::claude
