#pragma once

#include <string_view>

#include "base/json/value.h"
#include "base/paths.h"

namespace pelko::terminal {

/// Runs one chats command in the Pelko that listens on the socket, over a connection of its own.
Result<json::Value> app_socket_request(const Path& socket, std::string_view command,
                                       json::Object arguments);

}  // namespace pelko::terminal
