#pragma once

#include <string>
#include <string_view>
#include <vector>

/// The "[group]" and "key=value" files of the desktop: application entries, and the settings of
/// desktops that keep their own.
namespace pelko::platform {

struct KeyFileEntry {
    std::string group;
    std::string key;
    /// Trimmed, with the escapes \s, \t, \n, \r and \\ decoded.
    std::string value;
};

/// Every entry, in file order; comments, blank lines and lines without "=" are left out, as is
/// what comes before the first group.
std::vector<KeyFileEntry> read_key_file(std::string_view text);

}  // namespace pelko::platform
