#pragma once

#include <vector>

#include "base/json/value.h"
#include "base/time.h"
#include "core/records/usage.h"

namespace pelko::codex {

/// One row for each limit of the account, by the result of "account/rateLimits/read". There is
/// always at least one, if only to say that nothing is known.
std::vector<AgentUsage> codex_usage_rows(const json::Value& result, Timestamp now);

/// The row of a Codex whose limits could not be read at all: without a label or windows.
AgentUsage unread_usage_row();

/// Whether Codex is signed in, by what "account/read" gave: none where it cannot tell, as for a
/// provider that needs no sign-in.
std::optional<bool> codex_sign_in_of(const std::optional<json::Value>& account);

/// The row of a Codex that has no sign-in, when "account/read" gave `account` and it says so.
std::optional<AgentUsage> signed_out_usage_row(const std::optional<json::Value>& account);

}  // namespace pelko::codex
