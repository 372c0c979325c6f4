#pragma once

#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

/// The marked block in Codex's `config.toml` by which it trusts Pelko's hooks. The rest of the file
/// is the user's, so it is changed as text and never rewritten.
namespace pelko::codex_files {

struct TrustEntry {
    /// "<path of hooks.json>:<event>:<group>:<hook>"
    std::string key;
    std::string hash;
};

/// The hooks that the file has a trust entry for. Fails when it is not TOML.
Result<std::set<std::string>> trusted_hook_keys(std::string_view config);

/// What to append to the file, with the line breaks that set it apart.
std::string trust_block(std::string_view config, std::span<const TrustEntry> entries);

bool has_trust_block(std::string_view config);

/// The file without the block's markers and those of its entries that are ours. Whatever else
/// stands there stays: Codex itself adds its new settings before the end marker.
std::string remove_trust_blocks(std::string_view config,
                                const std::function<bool(const std::string& key)>& is_ours);

}  // namespace pelko::codex_files
