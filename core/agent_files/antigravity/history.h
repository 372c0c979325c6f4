#pragma once

#include <optional>
#include <string_view>

#include "base/paths.h"
#include "core/records/thread.h"

namespace pelko::antigravity_files {

/// The page of about `limit` items that ends before the item with that id, or with the newest one.
/// A step is never split between two pages. Blocks.
ThreadPage antigravity_history_page(const Path& transcript, std::optional<std::string_view> before,
                                    size_t limit);

/// The index of the step that an item of such a page was made from.
std::optional<uint64_t> agy_item_step(std::string_view item_id);

/// The text without a leading "file://". Escapes are left as they are.
std::string_view file_url_to_path(std::string_view path_or_url);

}  // namespace pelko::antigravity_files
