#pragma once

#include <chrono>

#include "base/json/tag.h"
#include "base/time.h"

namespace pelko::json {

/// RFC 3339. Written in UTC with the shortest exact fraction; read with any offset.
Form json_form(Tag<Timestamp>);

/// "2025-01-31"
Form json_form(Tag<std::chrono::year_month_day>);

}  // namespace pelko::json
