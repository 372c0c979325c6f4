#pragma once

#include <string>

#include "base/json/value.h"
#include "core/state/core.h"

namespace pelko::codex {

/// Acts on what a chat's app-server reports of its work. Takes the lock, unless the notification
/// is one of the many that Pelko has no use for.
void handle_notification(Core& core, const std::string& chat_id, const json::Value& notification);

}  // namespace pelko::codex
