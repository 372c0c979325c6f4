#pragma once

// Bridge mode. Only the Antigravity editor's own children learn the address and token of its
// language server, so the editor starts the hook, which then makes calls for the application.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "hook/language_server.h"
#include "hook/system.h"

namespace pelko::hook {

/// Relays, and reconnects to the application, until `parent` has gone. Requests may still be under
/// way on their threads when it returns.
void run_bridge(const std::string& data_dir, Parent parent);

using CallServer = std::function<HttpResponse(std::string_view path, std::string_view body)>;

/// Makes the calls of one request line (an id, then pairs of path and body, all separated by tabs)
/// until one fails, and gives the answer line. Nothing when the id is not valid.
std::optional<std::string> handle_bridge_request(std::string_view line, const CallServer& call);

}  // namespace pelko::hook
