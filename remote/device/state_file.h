#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/paths.h"
#include "remote/device/state.h"

/// The device's state on disk, in a folder that must exist. The application and the host may use it
/// at the same time: each call holds the folder's lock file, on a worker, and any task may make it.
/// A missing file is the blank state; one that cannot be read is an error and is never replaced.
namespace pelko::device {

Result<State> read_state_locked(const Path& folder);

/// Reads the state, changes it and returns once it is safely on disk. When `change` fails, nothing
/// is saved. It runs on a worker under the lock, so it must not wait or use the file itself.
Result<void> try_update_state(const Path& folder,
                              const std::function<Result<void>(State&)>& change);
/// The same for a change that cannot fail.
Result<void> update_state(const Path& folder, const std::function<void(State&)>& change);

Result<std::string> require_account_id(const Path& folder);

/// The next envelope counter. It is on disk first, so that not even a crash hands it out twice.
Result<uint64_t> reserve_send_counter(const Path& folder);

}  // namespace pelko::device
