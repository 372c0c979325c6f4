#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/paths.h"

namespace pelko {

/// Whether the text is an http or https address that is safe to show and to open: printable ASCII,
/// no quoting characters, a host and no user name.
bool is_web_url(std::string_view text);

/// The local path that a "file://" address names.
std::optional<Path> media_file_url_path(std::string_view text);

/// The path of a workspace's "file://" address, unless it decodes to something that is not UTF-8.
std::optional<std::string> file_uri_to_path(std::string_view uri);

/// Decodes "%20" and the like; a stray "%" stays, and invalid UTF-8 is replaced.
std::string percent_decode_path(std::string_view text);

/// Encodes every byte but ASCII letters, digits, "-._~" and those in `keep`.
std::string percent_encode(std::string_view text, std::string_view keep = {});

}  // namespace pelko
