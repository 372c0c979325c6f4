#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/tag.h"
#include "core/records/agent_setup.h"
#include "core/records/card.h"
#include "core/records/folder.h"
#include "core/records/routine.h"
#include "core/records/session.h"
#include "remote/wire/deck_change.h"
#include "remote/wire/device.h"
#include "remote/wire/host_update.h"
#include "remote/wire/request.h"
#include "remote/wire/result.h"

namespace pelko::json {
class Value;
}

namespace pelko::wire {

/// What this version says of itself in its `Hello`, and the least that it asks of other devices.
inline constexpr std::uint32_t current_feature_level = 6;
inline constexpr std::uint32_t required_feature_level = 2;

struct Payload;

/// The alternatives of `Payload`. A `machine_id` is the device id of the computer concerned.
namespace payload {

/// A device introduces itself.
struct Hello {
    std::string name;
    std::optional<std::string> app_version;
    std::optional<std::uint32_t> feature_level;
    bool operator==(const Hello&) const = default;
};

struct HostUpdate {
    wire::HostUpdate update;
    bool operator==(const HostUpdate&) const = default;
};

struct ComputerChanged {
    std::string machine_id;
    bool operator==(const ComputerChanged&) const = default;
};

/// One computer's answer, undo or request that changes another computer.
struct ComputerAction {
    std::string deck_reply;                 ///< The id of the deck reply that the sender acted on.
    std::shared_ptr<const Payload> action;  ///< Never null.
    bool operator==(const ComputerAction& other) const;
};

struct DeckSnapshot {
    Machine machine;
    std::vector<Session> sessions;
    std::vector<Card> deck;
    std::vector<Card> skipped;
    bool operator==(const DeckSnapshot&) const = default;
};

struct DeckDelta {
    Machine machine;
    std::vector<DeckChange> changes;
    bool operator==(const DeckDelta&) const = default;
};

struct Answer {
    std::string machine_id;
    records::Answer answer;
    std::optional<std::string> revision;   ///< The card's, as the sender saw it.
    std::optional<std::string> action_id;  ///< By which a repeated action is recognised.
    bool operator==(const Answer&) const = default;
};

struct Undo {
    std::string machine_id;
    std::string card_id;
    bool operator==(const Undo&) const = default;
};

/// What became of an `Answer` or an `Undo`.
struct Ack {
    std::string of;  ///< The id of the envelope that carried it.
    std::optional<std::string> card_id;
    bool applied = false;
    std::optional<std::string> note;
    std::optional<std::string> error_code;
    bool operator==(const Ack&) const = default;
};

struct Request {
    std::string id;
    std::string machine_id;
    std::optional<std::string> action_id;  ///< By which a repeated action is recognised.
    RpcRequest body;
    bool operator==(const Request&) const = default;
};

/// What became of a `Request`.
struct Reply {
    std::string id;
    std::string of;  ///< The request's id.
    bool ok = false;
    std::optional<RpcResult> result;
    std::optional<std::string> error;
    std::optional<std::string> error_code;
    bool operator==(const Reply&) const = default;
};

/// A phone says which notices it wants, and the key to seal them with.
struct PushSettings {
    std::string notice_key;
    NotifyPrefs prefs;
    bool operator==(const PushSettings&) const = default;
};

struct MachineInfo {
    bool archive = false;
    std::optional<std::uint32_t> archive_revision;
    std::string machine_id;
    std::vector<DetectedAgent> agents;
    ClaudeAuth claude_auth;
    std::vector<Folder> recent_folders;
    bool operator==(const MachineInfo&) const = default;
};

struct Routines {
    std::string machine_id;
    std::vector<Routine> routines;
    std::vector<FoundGroup> found;
    bool truncated = false;
    std::optional<std::string> truncated_note;
    bool operator==(const Routines&) const = default;
};

struct ThreadChanged {
    std::string machine_id;
    std::string session_id;
    bool operator==(const ThreadChanged&) const = default;
};

struct WatchThread {
    std::string machine_id;
    std::optional<std::string> session_id;  ///< None or empty stops the watching.
    bool operator==(const WatchThread&) const = default;
};

/// Stands for a type that this version does not know.
struct Unknown {
    std::string kind;
    bool operator==(const Unknown&) const = default;
};

}  // namespace payload

/// The message that one device of an account sends to another. `json::name_of` gives its type.
struct Payload
    : std::variant<payload::Hello, payload::HostUpdate, payload::ComputerChanged,
                   payload::ComputerAction, payload::DeckSnapshot, payload::DeckDelta,
                   payload::Answer, payload::Undo, payload::Ack, payload::Request, payload::Reply,
                   payload::PushSettings, payload::MachineInfo, payload::Routines,
                   payload::ThreadChanged, payload::WatchThread, payload::Unknown> {
    using variant::variant;
};

/// Lets a newer device's message be read. In the opened content of an envelope, a payload of an
/// unknown type becomes `payload::Unknown`, and a request for an unknown method
/// `request::Unsupported`. A wrapped action is left as it is.
void normalize_inner_payload(json::Value& inner);

/// A reply with a fresh id that answers the request `of`.
payload::Reply successful_reply(std::string of, RpcResult result);
payload::Reply failed_reply(std::string of, std::string error,
                            std::optional<std::string> error_code = {});

/// The acknowledgement or reply that refuses an answer, an undo or a request which came in the
/// envelope `envelope_id`. Nothing for any other payload.
std::optional<Payload> refusal_payload(const std::string& envelope_id, const Payload& received,
                                       const std::string& sentence, const std::string& error_code);

json::Form json_form(json::Tag<Payload>);

}  // namespace pelko::wire
