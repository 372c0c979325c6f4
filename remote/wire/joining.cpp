/*
 * Gives the JSON forms for joining an account and for inviting a device. The start of each is a
 * plain record, while the three polls are variants selected by the text under "status". They share
 * some C++ types, but each form sets its own status texts, so the same type or text can mean
 * something different from one poll to the next.
 */
#include "remote/wire/joining.h"

#include "base/json/form.h"

namespace pelko::wire {

json::Form json_form(json::Tag<JoinStart>) {
    return json::record("JoinStart",
                        json::required("code", &JoinStart::code),
                        json::required("rawCode", &JoinStart::raw_code),
                        json::required("fingerprint", &JoinStart::fingerprint),
                        json::required("expiresAt", &JoinStart::expires_at),
                        json::required("relay", &JoinStart::relay));
}

// Unlike JoinStart, this has no fingerprint; the claiming device's comes later, in PairingReady.
json::Form json_form(json::Tag<PairingInvite>) {
    return json::record("PairingInvite",
                        json::required("code", &PairingInvite::code),
                        json::required("rawCode", &PairingInvite::raw_code),
                        json::required("qr", &PairingInvite::qr),
                        json::required("expiresAt", &PairingInvite::expires_at));
}

// Approved and joined carry the same member, so only the status text tells them apart. An expired
// code carries nothing more.
json::Form json_form(json::Tag<JoinPoll>) {
    return json::tagged<JoinPoll>(
        "JoinPoll",
        "status",
        json::alternative<CodeWaiting>("waiting",
                                       "Waiting",
                                       json::required("expiresAt", &CodeWaiting::expires_at)),
        json::alternative<CodeExpired>("expired", "Expired"),
        json::alternative<JoinApproved>(
            "approved",
            "Approved",
            json::required("accountFingerprint", &JoinApproved::account_fingerprint)),
        json::alternative<Joined>(
            "joined",
            "Joined",
            json::required("accountFingerprint", &Joined::account_fingerprint)));
}

// Uses the same waiting and expired entries as JoinPoll. They are repeated because the entries
// belong to the variant's form, so a change to CodeWaiting has to be made in JoinPoll, here and in
// JoinStatus.
json::Form json_form(json::Tag<PairingPoll>) {
    return json::tagged<PairingPoll>(
        "PairingPoll",
        "status",
        json::alternative<CodeWaiting>("waiting",
                                       "Waiting",
                                       json::required("expiresAt", &CodeWaiting::expires_at)),
        json::alternative<PairingReady>("ready",
                                        "Ready",
                                        json::required("deviceId", &PairingReady::device_id),
                                        json::required("fingerprint", &PairingReady::fingerprint),
                                        json::required("expiresAt", &PairingReady::expires_at)),
        json::alternative<CodeExpired>("expired", "Expired"));
}

// The kind is written through the form of DeviceKind, as "machine" or "phone". The name is the one
// member that may be missing.
json::Form json_form(json::Tag<JoinLookup>) {
    return json::record("JoinLookup",
                        json::required("deviceId", &JoinLookup::device_id),
                        json::required("kind", &JoinLookup::kind),
                        json::if_set("name", &JoinLookup::name),
                        json::required("fingerprint", &JoinLookup::fingerprint));
}

// CodeWaiting is "pending" here, not "waiting" as in the other two polls. "approved" also differs
// from JoinPoll: it brings an accountId instead of an accountFingerprint, so the two answers
// cannot be read through each other's form.
json::Form json_form(json::Tag<JoinStatus>) {
    return json::tagged<JoinStatus>(
        "JoinStatus",
        "status",
        json::alternative<CodeWaiting>("pending",
                                       "Pending",
                                       json::required("expiresAt", &CodeWaiting::expires_at)),
        json::alternative<JoinGranted>("approved",
                                       "Approved",
                                       json::required("accountId", &JoinGranted::account_id)));
}

}  // namespace pelko::wire
