#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "core/records/thread.h"

namespace pelko::agent_files {

/// A command or skill as the composer offers it: no leading "/", and one short line about it.
Completion completion_entry(std::string_view name, std::optional<std::string_view> description);

/// The enabled commands or skills of an agent's JSON list of names or of objects.
std::vector<Completion> parse_command_list(const json::Value& list);

}  // namespace pelko::agent_files
