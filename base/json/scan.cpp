/*
 * Finds how much of a text is UTF-8: one fast check of the whole, then a walk character by
 * character only when that fails.
 */
#include "base/json/scan.h"

#include <simdjson.h>

namespace pelko::json::detail {

std::size_t valid_utf8_length(std::string_view bytes) {
    if (simdjson::validate_utf8(bytes.data(), bytes.size())) return bytes.size();
    std::size_t length = 0;
    // Needs no end test: the failed check above means that some character on the way is invalid,
    // and a cut-off last one fails too.
    while (true) {
        const auto lead = static_cast<unsigned char>(bytes[length]);
        const auto character = bytes.substr(length, lead < 0x80 ? 1 : std::countl_one(lead));
        if (lead >= 0x80 && !simdjson::validate_utf8(character.data(), character.size())) {
            return length;
        }
        length += character.size();
    }
}

}  // namespace pelko::json::detail
