#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/channel.h"
#include "core/store/ids.h"
#include "remote/wire/payload.h"

namespace pelko::bridge {

/// A phone that has just come gets a quick report, and a change in the core makes a full one.
enum class Depth { Quick, Full };

/// A report for the phones that is costly to make. It is made once at a time, requests that come
/// meanwhile lead to one more, and nobody is sent the same one twice. For tasks only.
class CoalescedJob {
public:
    /// Runs on a worker.
    using Compute = std::function<wire::Payload(Depth)>;

    struct Report {
        wire::Payload payload;
        /// Set when it is no news, except to these phones.
        std::optional<IdSet> only_for;
    };

    explicit CoalescedJob(Compute compute) : compute_(std::move(compute)) {}

    void schedule(Depth depth);
    /// For a phone that has come online, and those that follow it in the next moment.
    void schedule_for(std::string phone);

    /// Waits for requests and serves them, until there is something to send.
    Report next_result();

private:
    const Compute compute_;
    Signal wanted_;
    bool quick_ = false;
    bool running_ = false;
    Instant not_before_;
    IdSet newcomers_;
    std::optional<wire::Payload> last_;
};

}  // namespace pelko::bridge
