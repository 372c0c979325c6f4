#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/channel.h"
#include "base/result.h"
#include "remote/wire/computer_command.h"
#include "remote/wire/payload.h"

/// This computer asks another computer of the account: reads its deck and chats, and acts there.
namespace pelko::bridge {

class Bridge;

namespace computer_texts {
inline constexpr const char* computer_gone =
    "That computer is no longer available on this account.";
inline constexpr const char* computer_offline = "That computer is offline. Reconnect to continue.";
inline constexpr const char* unsupported_action =
    "Unsupported action. Refresh the deck and try again.";
inline constexpr const char* too_many_requests = "Too many requests. Please try again in a moment.";
inline constexpr const char* unconfirmed =
    "No confirmation from that computer. Check the chat before trying again.";
inline constexpr const char* no_reply = "No reply from that computer. Please reconnect.";
inline constexpr const char* refresh_the_deck =
    "Refresh the deck before controlling this computer. If it remains read-only, update Pelko on "
    "the host.";
}  // namespace computer_texts

/// What comes of a command to another computer: a request's result, nothing for an answer or an
/// undo that was carried out, or the reason why not, for the user.
using ComputerOutcome = Result<std::optional<wire::RpcResult>>;

/// One command on its way to another computer, for the relay session to seal and send.
struct ComputerRequest {
    std::string account_id;
    std::string device_id;
    /// A request, an answer or an undo, not yet wrapped in the proof of a fresh deck.
    wire::Payload payload;
    /// Whether it changes something there, so that it needs that proof.
    bool is_action = false;
    /// It is not sent after this.
    Instant send_by;
    Promise<ComputerOutcome> reply;
};

/// The way from the commands into the relay session that is connected now, if any.
class ComputerRequests {
public:
    static constexpr size_t capacity = 32;

    /// For a new connection: the requests still queued for an earlier one are given up.
    Channel<ComputerRequest> open();
    /// Gives up what is still queued, unless a newer connection has taken over.
    void close(const Channel<ComputerRequest>& inbox);

    /// Queues without waiting. Fails with the sentence for the user.
    Result<void> queue(ComputerRequest request);

    /// Raised by one for every connection, so that a reply can be told to belong to an earlier one.
    std::uint64_t generation() const { return generation_.load(); }

private:
    std::mutex mutex_;
    std::optional<Channel<ComputerRequest>> inbox_;
    std::atomic<std::uint64_t> generation_ = 0;
};

/// Whether that computer of the current account can be asked now. Fails with the sentence for the
/// user. Holds "remote status" briefly.
Result<void> computer_for_request(const Bridge& bridge, std::string_view account_id,
                                  std::string_view machine_id);

/// Whether the method of `request` may be asked of another computer, and whether it changes
/// something there.
enum class ComputerMethod { Refused, Reading, Action };
ComputerMethod computer_method(const wire::RpcRequest& request);

/// Sends one command to another computer and waits for what came of it, at most 18 seconds (3 for a
/// chat's preview). Nothing is retried.
ComputerOutcome computer_request(Bridge& bridge, const std::string& account_id,
                                 const std::string& machine_id,
                                 const wire::ComputerCommand& command);

}  // namespace pelko::bridge
