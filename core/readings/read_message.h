#pragma once

#include <optional>
#include <string_view>

#include "core/readings/failure.h"
#include "core/records/reading.h"

namespace pelko::readings {

struct MessageToRead {
    /// For the log: a card's id, or "run of" and the run's key.
    std::string_view subject;
    std::string_view message;
    AgentKind author;
    /// Suggestions alone do not count as a reading: it has to say or ask something.
    bool reject_empty = false;
};

struct ReadMessage {
    /// Fitted to the message.
    Reading reading;
    /// Set when it gave no way to answer, and the call to correct that got no answer itself.
    std::optional<Setback> uncorrected;
};

using ReadOutcome = Result<ReadMessage, ReadFailure>;

/// Has the helper read the message. A reading that asks something of the user without a way to
/// answer is asked for once more. Waits; call it without the lock.
ReadOutcome read_last_message(Core& core, const MessageToRead& request);

}  // namespace pelko::readings
