#pragma once

#include <string>

#include "base/channel.h"
#include "remote/wire/payload.h"

namespace pelko::bridge {

struct BackgroundReply {
    std::string to;
    wire::Payload payload;
};

/// How work that runs beside the session answers a device. It is closed with its connection.
using BackgroundReplies = Channel<BackgroundReply>;

}  // namespace pelko::bridge
