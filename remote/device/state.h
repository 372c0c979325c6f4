#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "core/store/ids.h"
#include "remote/crypto/membership.h"
#include "remote/device/handled_actions.h"
#include "remote/wire/device.h"

/// What a device remembers of its account and its peers between runs.
namespace pelko::device {

/// The envelope counters that each peer has used.
struct ReplayGuard {
    ById<uint64_t> last_counter;
    /// Those within 64 of the highest, since envelopes may overtake each other.
    ById<std::set<uint64_t>> seen;

    /// Notes a counter. False, with nothing changed, for one that was used or is too far behind.
    bool accept(const std::string& peer, uint64_t counter);
};

struct PeerVersion {
    std::optional<std::string> app_version;
    uint32_t feature_level = 0;
};

struct PeerPushSettings {
    std::string notice_key;
    wire::NotifyPrefs prefs{.needs_you = true, .finished = true, .routine = false};
    /// How many notices were sealed for this phone. It is part of their nonces.
    uint64_t notice_counter = 0;
};

enum class WakeReason { NeedsYou, Finished, Routine };

struct PeerWake {
    WakeReason reason = WakeReason::NeedsYou;
    /// That of the card as the phone was told of it.
    std::string created_at;
};

/// Which phones were told of a card.
struct PushedCard {
    std::string collapse_id;
    IdSet peers;
    ById<PeerWake> peer_wakes;
};

struct State {
    std::optional<std::string> account_id;
    std::optional<std::string> relay;
    /// The membership log's head as last verified, by which a fork or a rollback is noticed.
    std::optional<crypto::Head> head;
    /// The last envelope counter that was handed out.
    uint64_t send_counter = 0;
    ReplayGuard replay;
    /// What the devices call themselves, and by account what the user calls them.
    ById<std::string> names;
    ById<ById<std::string>> device_aliases;
    /// The peers that have the hello of the version which `hello_stamp` names.
    IdSet hello_sent;
    std::optional<std::string> hello_stamp;
    ById<PeerVersion> peer_versions;
    ById<PeerPushSettings> push_settings;
    ById<PushedCard> pushed_cards;
    HandledActions handled_actions;
};

json::Form json_form(json::Tag<ReplayGuard>);
json::Form json_form(json::Tag<PeerVersion>);
json::Form json_form(json::Tag<PeerPushSettings>);
json::Form json_form(json::Tag<WakeReason>);
json::Form json_form(json::Tag<PeerWake>);
json::Form json_form(json::Tag<PushedCard>);
json::Form json_form(json::Tag<State>);

/// Whether the device founded its account and has seen nobody join it.
bool account_at_genesis(const State& state);

/// Takes the head of a verified log, unless the state has gone on to another account or a later
/// head while that log was being fetched.
void advance_head(State& state, const crypto::Membership& membership);

}  // namespace pelko::device
