#pragma once

#include "remote/bridge/received.h"
#include "remote/bridge/session.h"

/// Another device answers a card, or takes its answer back. Either is acknowledged; a failure means
/// only that the acknowledgement could not be sent.
namespace pelko::bridge {

/// A repeat is acknowledged like the first time and does nothing. With a refusal the sender gets
/// the card as it is now, where that helps.
Result<void> handle_answer(RelaySession& session, const Received& received,
                           const wire::payload::Answer& answer);

Result<void> handle_undo(RelaySession& session, const Received& received,
                         const wire::payload::Undo& undo);

}  // namespace pelko::bridge
