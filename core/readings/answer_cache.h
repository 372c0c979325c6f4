#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/records/agent.h"

namespace pelko::readings {

/// A fingerprint of the texts that stays the same from one run to the next.
std::uint64_t stable_text_hash(std::initializer_list<std::string_view> texts);

/// The latest usable answers, by agent and prompt. Any thread may use it.
class AnswerCache {
public:
    static constexpr size_t capacity = 256;

    std::optional<std::string> find(AgentKind agent, std::string_view prompt) const;
    void store(AgentKind agent, std::string_view prompt, std::string answer);

private:
    struct Entry {
        std::uint64_t fingerprint;
        std::string answer;
    };

    mutable std::mutex mutex_;
    std::deque<Entry> entries_;  ///< The oldest first.
};

}  // namespace pelko::readings
