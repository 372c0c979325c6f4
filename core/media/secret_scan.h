#pragma once

#include <string_view>

namespace pelko::media {

/// Whether the text holds a private key, a cloud credential document or a cloud access key.
/// Placeholders, samples from documentation and digests do not count. The work is linear in the
/// text, whatever it is.
bool holds_secret(std::string_view content);

}  // namespace pelko::media
