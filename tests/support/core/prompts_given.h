#pragma once

#include <gmock/gmock.h>

#include <string_view>

#include "core/agent_files/thread_items.h"
#include "core/messages/prose.h"

namespace pelko::test {

/// A prompt that Pelko gave an agent, of these words.
inline auto prompt_of(std::string_view words) {
    return testing::Field(&agent_files::PromptGiven::digest, messages::short_text_hash(words));
}

}  // namespace pelko::test
