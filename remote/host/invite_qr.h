#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/time.h"

namespace pelko::host {

/// The invite as a QR code of half blocks, black on white whatever the terminal's colours, with the
/// code and the minutes until `expires_at` (Unix milliseconds) on a line below. `code` is the plain
/// one: eight ASCII letters or digits.
Result<std::string> invite_qr_text(std::string_view code, std::string_view invite,
                                   std::uint64_t expires_at, Timestamp now);

}  // namespace pelko::host
