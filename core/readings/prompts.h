#pragma once

#include <string>
#include <string_view>

/// What the helper model is told.
namespace pelko::readings {

/// One paragraph, the same for every request.
const std::string& reading_system_prompt();

/// The JSON Schema of an answer, as compact text.
const std::string& reading_schema();

/// Of a long message only the end is sent: that is where an agent asks.
std::string build_user_prompt(std::string_view message);

/// Asks again after a reading that gave no way to answer. `needs` is what that one said waits.
std::string build_corrective_prompt(std::string_view message, std::string_view needs);

}  // namespace pelko::readings
