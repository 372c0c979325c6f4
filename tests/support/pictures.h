#pragma once

#include <cstdint>
#include <string>

namespace pelko::test {

/// The header of a PNG picture: enough to be recognised and measured, though not to be drawn.
inline std::string png_header(std::uint8_t width = 3, std::uint8_t height = 2) {
    using namespace std::string_literals;
    return "\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0"s + char(width) + "\0\0\0"s + char(height);
}

}  // namespace pelko::test
