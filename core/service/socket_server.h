#pragma once

#include "base/local_socket.h"
#include "core/state/core.h"

/// The local socket: one request line and one reply line for each connection. Every hook event of
/// every agent arrives here.
namespace pelko::service {

/// Takes the socket over from a core that is gone, and refuses to take it from one that answers, or
/// in a data folder that is not the user's alone (`secure_data_folder`). Only the user can connect
/// to it.
Result<LocalListener> claim_socket(const Path& socket_path);

/// Accepts connections until its task is cancelled. Each is served by a task of the core's.
void serve_socket(Core& core, LocalListener listener);

}  // namespace pelko::service
