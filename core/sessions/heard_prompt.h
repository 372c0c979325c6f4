#pragma once

#include <string>

#include "base/time.h"

namespace pelko::sessions {

/// A prompt of a chat, as its hook told of it. The agent may write the prompt down in its own
/// file some time later, and dated then: Codex once it has asked its hooks, Claude Code when it
/// takes up a prompt that was typed while it worked.
struct HeardPrompt {
    std::string text;
    Timestamp heard_at;
};

}  // namespace pelko::sessions
