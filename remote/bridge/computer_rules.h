#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/ids.h"
#include "remote/bridge/received.h"

/// Another computer acts on what it last saw of this one's deck, so it may change something only
/// with proof that it has looked just now.
namespace pelko::bridge {

/// The ids of the deck replies that each computer was sent lately.
class DeckReplyTokens {
public:
    void issue(const std::string& computer, std::string reply_id);
    bool is_fresh(std::string_view computer, std::string_view reply_id) const;

private:
    struct Token {
        std::string reply_id;
        Instant expires_at;
    };

    ById<std::deque<Token>> tokens_;
};

/// Unwraps a computer's action in place. Gives the refusal for one that may not be carried out.
std::optional<wire::Payload> check_computer_payload(const DeckReplyTokens& tokens,
                                                    Received& received);

}  // namespace pelko::bridge
