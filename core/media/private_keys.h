#pragma once

#include <string_view>

namespace pelko::media {

/// Whether the text holds a private key in PEM form with a body that looks real: written out,
/// quoted, commented, marked up, or escaped onto one line.
bool holds_private_key(std::string_view content);

}  // namespace pelko::media
