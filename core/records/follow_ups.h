#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/tag.h"

namespace pelko::inline records {

enum class FollowUpTiming : std::uint8_t { NextStep, WhenFinished, RightNow };

enum class FollowUpStatus : std::uint8_t { Stopping, Sending, Unconfirmed };

/// A message that waits to be delivered to a chat's agent.
struct FollowUp {
    std::string id;
    std::uint32_t revision = 0;  ///< Counts the edits; an edit names the revision that it saw.
    std::string text;
    FollowUpTiming timing = FollowUpTiming::NextStep;
    std::optional<FollowUpStatus> status;  ///< None while it simply waits.
    bool paused = false;
    bool truncated = false;  ///< This copy's text was shortened for another device.
    bool operator==(const FollowUp&) const = default;
};

/// The queue of one chat, first to be sent first.
struct FollowUps {
    std::vector<FollowUp> items;
    bool paused = false;
    bool can_steer = false;
    bool can_interrupt = false;
    bool interrupt_at_tool = false;  ///< An interruption takes effect at the next tool call.
    std::optional<std::string> turn_id;
    bool operator==(const FollowUps&) const = default;
};

struct AddFollowUp {
    std::string text;
    FollowUpTiming timing = FollowUpTiming::NextStep;
    std::optional<std::string> expected_turn;  ///< The turn that the sender means to interrupt.
    bool operator==(const AddFollowUp&) const = default;
};

struct EditFollowUp {
    std::string id;
    std::uint32_t revision = 0;
    std::string text;
    bool operator==(const EditFollowUp&) const = default;
};

struct RetimeFollowUp {
    std::string id;
    std::uint32_t revision = 0;
    FollowUpTiming timing = FollowUpTiming::NextStep;
    std::optional<std::string> expected_turn;
    bool operator==(const RetimeFollowUp&) const = default;
};

struct RemoveFollowUp {
    std::string id;
    std::uint32_t revision = 0;
    bool operator==(const RemoveFollowUp&) const = default;
};

struct ResumeFollowUps {
    bool operator==(const ResumeFollowUps&) const = default;
};

/// One edit of a chat's queue.
using FollowUpAction =
    std::variant<AddFollowUp, EditFollowUp, RetimeFollowUp, RemoveFollowUp, ResumeFollowUps>;

json::Form json_form(json::Tag<FollowUpTiming>);
json::Form json_form(json::Tag<FollowUpStatus>);
json::Form json_form(json::Tag<FollowUp>);
json::Form json_form(json::Tag<FollowUps>);
json::Form json_form(json::Tag<FollowUpAction>);

}  // namespace pelko::inline records
