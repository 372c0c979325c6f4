/*
 * Refuses envelope counters that a peer has used before, moves the remembered membership head
 * forward, and maps the device's state to JSON. ReplayGuard keeps two records for each peer, the
 * highest counter and the recent ones, and accept updates both or neither. The json_form functions
 * give the keys under which a State is stored and read back, with the smaller types nested in the
 * larger.
 */
#include "remote/device/state.h"

#include "base/json/form.h"
#include "base/utility.h"

namespace pelko::device {
namespace {

constexpr uint64_t replay_window = 64;

// With a highest of 100, counters up to 36 are behind, and 37 to 100 are the 64 still judged one
// by one. The first test keeps the unsigned subtraction from wrapping while the highest is below
// 64.
bool is_behind_window(uint64_t counter, uint64_t highest) {
    return highest >= replay_window && counter <= highest - replay_window;
}

}  // namespace

bool ReplayGuard::accept(const std::string& peer, uint64_t counter) {
    const uint64_t* last = lookup(last_counter, peer);
    // The new counter takes part in the maximum, so one that leads is never behind its own window,
    // and a late one leaves the highest as it was.
    const uint64_t highest = std::max(counter, last ? *last : 0);
    if (counter == 0 || is_behind_window(counter, highest)) return false;
    if (!seen[peer].insert(counter).second) return false;
    last_counter[peer] = highest;
    // A jump from 100 to 170 drops what is at or below 106, which keeps each set to at most 64
    // entries.
    std::erase_if(seen[peer], [&](uint64_t old) { return is_behind_window(old, highest); });
    return true;
}

bool account_at_genesis(const State& state) {
    return state.account_id && state.head && state.head->seq == 0 &&
           state.head->hash.starts_with(*state.account_id);
}

void advance_head(State& state, const crypto::Membership& membership) {
    if (state.account_id != membership.account) return;
    // With a head stored, the log must hold it before its own head is taken; otherwise the stored
    // one stays, and the caller is not told.
    if (!state.head || membership.holds(*state.head)) state.head = membership.head;
}

json::Form json_form(json::Tag<ReplayGuard>) {
    return json::record("ReplayGuard", json::required("lastCounter", &ReplayGuard::last_counter),
                        json::defaulted("seen", &ReplayGuard::seen));
}

json::Form json_form(json::Tag<PeerVersion>) {
    return json::record("PeerVersion", json::if_set("appVersion", &PeerVersion::app_version),
                        json::defaulted("featureLevel", &PeerVersion::feature_level));
}

json::Form json_form(json::Tag<PeerPushSettings>) {
    return json::record("PeerPushSettings",
                        json::required("noticeKey", &PeerPushSettings::notice_key),
                        json::defaulted("prefs", &PeerPushSettings::prefs),
                        json::defaulted("noticeCounter", &PeerPushSettings::notice_counter));
}

json::Form json_form(json::Tag<WakeReason>) {
    return json::enumeration<WakeReason>({{WakeReason::NeedsYou, "needs_you"},
                                          {WakeReason::Finished, "finished"},
                                          {WakeReason::Routine, "routine"}});
}

json::Form json_form(json::Tag<PeerWake>) {
    return json::record("PeerWake", json::required("reason", &PeerWake::reason),
                        json::required("createdAt", &PeerWake::created_at));
}

json::Form json_form(json::Tag<PushedCard>) {
    return json::record("PushedCard", json::required("collapseId", &PushedCard::collapse_id),
                        json::defaulted("peers", &PushedCard::peers),
                        json::if_set("peerWakes", &PushedCard::peer_wakes));
}

json::Form json_form(json::Tag<State>) {
    return json::record(
        "State", json::defaulted("accountId", &State::account_id),
        json::defaulted("relay", &State::relay), json::defaulted("head", &State::head),
        json::defaulted("sendCounter", &State::send_counter),
        json::defaulted("replay", &State::replay), json::defaulted("names", &State::names),
        json::if_set("deviceAliases", &State::device_aliases),
        json::defaulted("helloSent", &State::hello_sent),
        json::if_set("helloStamp", &State::hello_stamp),
        json::if_set("peerVersions", &State::peer_versions),
        json::defaulted("pushSettings", &State::push_settings),
        json::defaulted("pushedCards", &State::pushed_cards),
        json::if_set("handledActions", &State::handled_actions));
}

}  // namespace pelko::device
