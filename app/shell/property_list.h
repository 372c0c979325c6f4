#pragma once

#include <string_view>

#include "base/json/value.h"

namespace pelko::shell {

/// Reads an XML property list. Reals, data and dates become null, and of a repeated key the first
/// counts.
Result<json::Value> parse_property_list(std::string_view xml);

}  // namespace pelko::shell
