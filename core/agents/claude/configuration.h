#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/state/config.h"

/// The configuration that a Claude Code process would see, as far as it decides on the models. An
/// account folder of none stands for the terminal's account.
namespace pelko::claude {

/// What a list of models was made for.
struct ClaudeProbeKey {
    std::optional<Path> program;  ///< None while the search for it has no answer.
    std::optional<Path> account_folder;
    std::uint64_t sign_in_number = 0;
    bool operator==(const ClaudeProbeKey&) const = default;
};

std::optional<std::string> config_env_var(const CoreConfig& config, const char* name);

/// Changes with the account, the provider and the settings. Nothing when some of that cannot be
/// read. Reads files.
std::optional<std::string> claude_config_fingerprint(const CoreConfig& config,
                                                     const std::optional<Path>& account_folder);

/// Whether Claude Code is set up for another endpoint, or for some models only. Reads files.
bool claude_custom_api_configured(const CoreConfig& config,
                                  const std::optional<Path>& account_folder);

}  // namespace pelko::claude
