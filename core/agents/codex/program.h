#pragma once

#include <functional>

#include <optional>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "base/process.h"
#include "core/state/core.h"

/// Finding the Codex program, and its short runs. Call none of this under the core lock.
namespace pelko::codex {

inline constexpr auto not_installed_text = "Codex is not installed on this machine.";

/// The configured program alone, or else those on the PATH and in Codex's applications. Blocks.
std::vector<Path> codex_binary_candidates(const CoreConfig& config, std::string_view search_path);

/// The candidate that is known to work, or else the first. Blocks.
std::optional<Path> find_codex_binary(const Core& core, std::string_view search_path);

/// The candidate that is known to work, or else the newest. Waits.
std::optional<Path> choose_codex_binary(const Core& core, std::string_view search_path);

/// Blocks.
std::optional<Path> codex_desktop_app_path(const Path& applications);

/// With pipes for its input and output.
Command app_server_command(const CoreConfig& config, const Path& program,
                           std::string_view search_path);

/// Asks an app-server a request without parameters, and gives its result: nothing for an error.
using AskCodex = std::function<std::optional<json::Value>(std::string_view method)>;

/// Starts an app-server, greets it, and lets `talk` ask it in turn, all within `timeout`. Waits.
void codex_app_server_session(const Command& command, Duration timeout,
                              const std::function<void(const AskCodex&)>& talk);

/// Starts an app-server for one request without parameters, and gives its result. Waits.
std::optional<json::Value> codex_app_server_oneshot(const Command& command, std::string_view method,
                                                    Duration timeout);

struct QueuedMessage {
    std::string thread_id;
    std::string text;
    Path folder;
};

/// Has Codex hand a message to a thread that runs outside Pelko. Waits; one that outlasts `timeout`
/// is ended, and fails with the code ETIMEDOUT and `unconfirmed_queue_reason`.
Result<void> run_codex_queue(Core& core, const QueuedMessage& message,
                             std::optional<Duration> timeout = std::nullopt);

}  // namespace pelko::codex
