#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// Included by the one source file of each fuzz target.

namespace pelko::fuzz {

/// What the target does with one input.
void try_input(std::string_view input);

/// Ends the run with a finding unless the property holds.
inline void require(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "does not hold: %s\n", property);
    std::abort();
}

}  // namespace pelko::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pelko::fuzz::try_input({reinterpret_cast<const char*>(data), size});
    return 0;
}
