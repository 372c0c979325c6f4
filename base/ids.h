#pragma once

#include <string>
#include <string_view>

namespace pelko {

/// Bytes from the system's cryptographic generator.
std::string random_bytes(size_t count);

/// A random UUID (version 4) in lower case.
std::string new_uuid();

/// "<prefix>-<Unix milliseconds>-<counter>", never the same twice in a process.
std::string new_record_id(std::string_view prefix);

}  // namespace pelko
