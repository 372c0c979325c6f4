#pragma once

#include <map>
#include <string>
#include <utility>
#include <variant>

#include "base/time.h"
#include "core/store/ids.h"
#include "remote/bridge/computers.h"
#include "remote/bridge/received.h"

namespace pelko::bridge {

struct RelaySession;

/// What this connection sent to other computers and still waits on, and the proof of a fresh deck
/// that it holds for each. Only the session's task touches it.
class ComputerOutbox {
public:
    static constexpr size_t most_awaited = 32;

    /// A request is answered by a reply of the kind that its method names.
    struct AwaitedReply {
        std::string kind;
        bool is_deck = false;
        /// A message, follow-up or stop counts only when the reply says that it was carried out.
        bool must_apply = false;
    };
    /// An answer or an undo is acknowledged for its card.
    struct AwaitedAck {
        std::string card_id;
    };
    struct Awaited {
        Promise<ComputerOutcome> reply;
        std::variant<AwaitedReply, AwaitedAck> expected;
    };

    /// Forgets those whose commands no longer wait, and gives how many are left.
    size_t prune();
    void await(const std::string& computer, std::string of, Awaited awaited);
    /// Takes the entry that answers `of` from that computer, if any.
    std::optional<Awaited> take(const std::string& computer, const std::string& of);

    /// The id of that computer's deck reply that its actions quote, while it is fresh.
    std::optional<std::string> deck_reply(const std::string& computer) const;
    void hold_deck_reply(const std::string& computer, std::string reply_id);
    void drop_deck_reply(const std::string& computer) { deck_replies_.erase(computer); }

private:
    struct Proof {
        std::string reply_id;
        Instant received_at;
    };

    std::map<std::pair<std::string, std::string>, Awaited> awaited_;
    ById<Proof> deck_replies_;
};

/// Seals one command for its computer and sends it, or answers its sender why not.
void send_computer_request(RelaySession& session, ComputerRequest request);

/// Completes the command that the payload answers. False when it answers none of them.
bool complete_computer_request(RelaySession& session, const Received& received);

}  // namespace pelko::bridge
