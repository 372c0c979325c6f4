#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "base/runtime.h"
#include "core/deck/rereads.h"
#include "core/readings/routes.h"
#include "core/store/ids.h"

namespace pelko::readings {

/// The reading that a card waits for.
struct HelpingEntry {
    enum class Status {
        Waiting,  ///< For a route. It starts over when `read_waiting_cards` is called.
        Parked,   ///< Its attempts are used up. That call gives it one more.
        Queued,   ///< A job is running, or about to.
    };

    std::string message;
    AgentKind agent = AgentKind::Claude;
    deck::ReadingPass pass = deck::ReadingPass::First;
    /// The message is long enough to need a summary, so a reading without one is refused.
    bool reject_empty = false;

    /// Only the job of this number acts on the entry.
    std::uint64_t job = 0;
    std::uint32_t attempts = 0;
    Status status = Status::Waiting;
};

/// By card id, unless it says otherwise. None of it is saved.
struct State {
    ById<HelpingEntry> entries;
    std::uint64_t last_job = 0;
    /// The cards whose job is past its checks. No second one starts meanwhile.
    IdSet reading_now;
    /// What ends the wait of each card that is hidden until it has been read.
    ById<Task> hold_timers;

    /// Those whose last run said so. Claude keeps this by account.
    std::set<AgentKind> agents_out_of_usage;
    std::optional<Instant> launched_at;
    /// How the agents stood when the routes were last watched.
    std::optional<HelperSurvey> watched;
};

}  // namespace pelko::readings
