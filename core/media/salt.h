#pragma once

#include <string>
#include <string_view>

#include "base/paths.h"

namespace pelko::media {

/// The 32 secret bytes that go into every media id, so that an id tells nothing of its path and
/// stays the same from one run to the next. They are made on first use, and processes that start
/// together agree on them. Where they cannot be kept, they serve this run alone.
std::string load_media_salt(const Path& data_home);
/// Writes `salt` where no sound salt is, for a data folder that was made again: the ids stay those
/// of this run.
void put_back_media_salt(const Path& data_home, std::string_view salt);

}  // namespace pelko::media
