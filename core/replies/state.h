#pragma once

#include <set>

#include "core/sessions/words.h"

namespace pelko::replies {

struct State {
    /// The replies to cards that are on their way in the background, by their entries in the
    /// record of what the user wrote, which holds their words and the cards that they answer.
    std::set<sessions::Words::Id> card_replies;
};

}  // namespace pelko::replies
