#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/time.h"
#include "remote/crypto/envelope.h"

namespace pelko::bridge {

/// A member's envelope that has passed all checks.
struct Received : crypto::Inner {
    /// How long the relay kept it, if it said.
    std::optional<std::chrono::milliseconds> queue_delay;
    /// For a deck request: the send counter of its reply, reserved as the envelope was taken.
    std::optional<uint64_t> reply_counter;

    /// Whether it is too old to change anything by: the user has long since moved on.
    bool is_stale() const { return queue_delay > 120s; }
};

inline constexpr const char* offline_refusal = "This was not sent. Your computer was offline.";

}  // namespace pelko::bridge
