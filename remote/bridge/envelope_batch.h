#pragma once

#include <span>

#include "remote/bridge/session.h"

/// One payload for many members, each in an envelope of its own.
namespace pelko::bridge {

struct Audience {
    /// When given, no other member is sent anything.
    const IdSet* only = nullptr;
    /// When given, a phone outside it is sent the payload only if a notice comes with it.
    const IdSet* live = nullptr;
    /// The chats, for the titles of notices.
    std::span<const Session> chats;
};

/// Sends the payload to the other members, a deck only to phones, after any hellos that are owed. A
/// deck's envelope tells its phone of the first card that is news to it, or that one has gone; the
/// notice book takes note of what the relay accepted.
Result<Rejections> push_payload(RelaySession& session, const wire::Payload& payload,
                                const Audience& audience);

/// The same for these phones, which may be none.
Result<void> push_to_phones(RelaySession& session, const wire::Payload& payload,
                            const IdSet& phones);

/// Tells the devices that are online how this computer's update is getting on.
Result<void> push_host_update(RelaySession& session, const wire::HostUpdate& update);

}  // namespace pelko::bridge
