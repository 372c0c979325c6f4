/*
 * Wraps the media index in a struct that owns it.
 */
#pragma once

#include "core/media/index.h"

namespace pelko::media {

struct Runtime {
    MediaIndex index;
};

}  // namespace pelko::media
