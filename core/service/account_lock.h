#pragma once

#include "base/descriptor.h"
#include "base/paths.h"
#include "base/result.h"

namespace pelko::service {

/// Keeps every other core off the data folder until the descriptor is closed. It does not wait: the
/// error has the code EWOULDBLOCK while another holds the lock. It refuses a data folder that is
/// not the user's alone (`secure_data_folder`).
Result<Descriptor> account_lock(const Path& data_home);

/// The same, in a data folder that `secure_data_folder` opened.
Result<Descriptor> account_lock_in(const Descriptor& data_folder);

}  // namespace pelko::service
