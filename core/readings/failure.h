#pragma once

#include <vector>

#include "core/readings/runner.h"

namespace pelko::readings {

struct HelperAttempt {
    AgentKind agent;
    HelperFailure failure;
    bool operator==(const HelperAttempt&) const = default;
};

/// What it takes for a request that got no answer to get one.
enum class Setback {
    AwaitsRoute,  ///< Somebody has to be installed, signed in or within their limits first.
    StaleAuth,    ///< This tends to pass by itself.
    Other,
};

/// Why a message was not read.
struct ReadFailure {
    enum class Kind { NoRoute, NoAnswer, Unreadable, Rejected };

    Kind kind = Kind::NoRoute;
    /// For `NoAnswer`, each route in order; never empty then.
    std::vector<HelperAttempt> attempts;

    /// An answer came, but was of no use.
    bool is_bad_answer() const { return kind == Kind::Unreadable || kind == Kind::Rejected; }
    bool is_all_out_of_usage() const;
    bool waits_for_helper_route() const;
    Setback setback() const;

    bool operator==(const ReadFailure&) const = default;
};

}  // namespace pelko::readings
