#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/records/card.h"

namespace pelko::replies {

struct CardReply {
    Card answered;
    std::string text;
};

struct State {
    /// The replies that are on their way in the background, in the order in which they were given.
    std::map<std::uint64_t, CardReply> card_replies;
    std::uint64_t last_reply_number = 0;
};

}  // namespace pelko::replies
