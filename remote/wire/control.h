#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/tag.h"
#include "base/result.h"
#include "remote/wire/host_update.h"
#include "remote/wire/remote_status.h"

namespace pelko::wire {

/// The alternatives of `ControlRequest`.
namespace control {

struct Status {
    bool operator==(const Status&) const = default;
};

struct Diagnostics {
    bool operator==(const Diagnostics&) const = default;
};

struct Health {
    bool operator==(const Health&) const = default;
};

struct StartJoin {
    bool operator==(const StartJoin&) const = default;
};

struct PollJoin {
    std::string code;
    bool operator==(const PollJoin&) const = default;
};

struct ConfirmJoin {
    std::string code;
    bool operator==(const ConfirmJoin&) const = default;
};

struct CancelJoin {
    bool operator==(const CancelJoin&) const = default;
};

struct Enable {
    bool operator==(const Enable&) const = default;
};

struct Invite {
    bool operator==(const Invite&) const = default;
};

struct PollPhone {
    std::string code;
    bool operator==(const PollPhone&) const = default;
};

struct ApprovePhone {
    std::string code;
    std::string words;
    bool operator==(const ApprovePhone&) const = default;
};

struct Probe {
    bool operator==(const Probe&) const = default;
};

struct Leave {
    bool operator==(const Leave&) const = default;
};

struct Stop {
    bool operator==(const Stop&) const = default;
};

struct StopForUpdate {
    std::optional<std::string> version;
    bool operator==(const StopForUpdate&) const = default;
};

struct UpdateResult {
    UpdateOutcome outcome;
    bool operator==(const UpdateResult&) const = default;
};

/// Installs a release: the one named, or else the newest.
struct Update {
    std::optional<std::string> version;
    bool operator==(const Update&) const = default;
};

}  // namespace control

/// What the host's command line asks of the running host.
struct ControlRequest
    : std::variant<control::Status, control::Diagnostics, control::Health, control::StartJoin,
                   control::PollJoin, control::ConfirmJoin, control::CancelJoin, control::Enable,
                   control::Invite, control::PollPhone, control::ApprovePhone, control::Probe,
                   control::Leave, control::Stop, control::StopForUpdate, control::UpdateResult,
                   control::Update> {
    using variant::variant;
};

/// The card that tests the connection to a phone, and the reply once one has come.
struct PhoneTest {
    std::string card_id;
    std::optional<std::string> reply;
    bool operator==(const PhoneTest&) const = default;
};

/// The host's answer to `control::Status`.
struct HostStatus {
    RemoteStatus remote;
    std::string name;
    std::optional<std::string> folder;
    std::uint32_t pid = 0;
    bool supervised = false;
    std::string version;
    bool busy = false;
    std::optional<HostUpdate> update;
    std::vector<std::string> warnings;
    std::string config_hash;
    std::optional<PhoneTest> phone_test;
    bool operator==(const HostStatus&) const = default;
};

/// The status as JSON. Fails for a folder whose path JSON cannot carry unchanged.
Result<std::string> host_status_text(const HostStatus& status);

json::Form json_form(json::Tag<ControlRequest>);
json::Form json_form(json::Tag<PhoneTest>);
json::Form json_form(json::Tag<HostStatus>);

}  // namespace pelko::wire
