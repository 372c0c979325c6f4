#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/desktop.h"

namespace pelko::shell {

/// Where the windows load the interface from.
inline constexpr std::string_view page_origin = "pelko://localhost";

struct Asset {
    std::string_view key;  ///< Its path in the built interface, with a leading "/".
    std::string_view brotli;
};

/// In the order of the keys.
using AssetTable = std::span<const Asset>;

/// The interface as it was built into the program. The build generates this in app/web.
AssetTable embedded_assets();

/// The file's bytes; nothing when it is absent or damaged.
std::optional<std::string> asset_get(AssetTable assets, std::string_view key);

/// Answers a page's request. An address that names no file gets the entry document.
Result<platform::PageResponse> serve_asset(AssetTable assets, std::string_view address);

}  // namespace pelko::shell
