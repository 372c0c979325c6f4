#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "base/json/tag.h"

namespace pelko::wire {

/// The alternatives of `UpdatePhase`.
namespace phase {

struct NoUpdate {
    bool operator==(const NoUpdate&) const = default;
};

/// The version is available and can be started.
struct Ready {
    std::string version;
    bool operator==(const Ready&) const = default;
};

/// The update was asked for, and waits until no work is active.
struct Waiting {
    std::string version;
    bool operator==(const Waiting&) const = default;
};

struct Installing {
    std::string version;
    bool operator==(const Installing&) const = default;
};

struct Failed {
    std::string version;
    std::string reason;
    bool operator==(const Failed&) const = default;
};

struct Updated {
    std::string version;
    bool operator==(const Updated&) const = default;
};

}  // namespace phase

/// How far an update has come.
struct UpdatePhase : std::variant<phase::NoUpdate, phase::Ready, phase::Waiting, phase::Installing,
                                  phase::Failed, phase::Updated> {
    using variant::variant;
};

/// A computer's self-update state.
struct HostUpdate {
    std::string current;        ///< The version that runs.
    std::uint64_t working = 0;  ///< How many chats and the like are active.
    UpdatePhase phase;
    bool operator==(const HostUpdate&) const = default;
};

/// How a self-update ended: the contents of `update-result.json`.
struct UpdateOutcome {
    std::string from;
    std::string to;
    bool ok = false;
    std::string reason;
    bool operator==(const UpdateOutcome&) const = default;
};

json::Form json_form(json::Tag<UpdatePhase>);
json::Form json_form(json::Tag<HostUpdate>);
json::Form json_form(json::Tag<UpdateOutcome>);

}  // namespace pelko::wire
