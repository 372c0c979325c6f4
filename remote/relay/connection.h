#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "remote/relay/api.h"
#include "remote/relay/frames.h"

/// A device's signed-in socket at the relay.
///
/// One task may wait for the next frame while others send, and a wait that is cut short loses no
/// frame. Nothing here tries again or logs.
namespace pelko::relay {

namespace detail {
class Socket;
}

/// Dropping it cuts the connection without a close frame. As with a `TaskGroup`, that may wait.
class RelayConnection {
public:
    explicit RelayConnection(std::unique_ptr<detail::Socket> socket);
    RelayConnection(RelayConnection&&) noexcept;
    RelayConnection& operator=(RelayConnection&&) noexcept;
    ~RelayConnection();

    /// The `seq` of the membership log's head, as the relay gave it at the sign-in.
    uint64_t head() const;
    /// When the relay was last heard, by which a silent one is noticed.
    Instant last_received() const;

    detail::Socket& socket() { return *socket_; }

private:
    std::unique_ptr<detail::Socket> socket_;
};

SocketResult<std::string> relay_ws_url(std::string_view relay_base, std::string_view account);

/// Whether the relay delivers this device's envelopes on the connection.
enum class Delivery { Receive, SendOnly };

/// Opens the account's socket and signs in, within 20 seconds.
SocketResult<RelayConnection> relay_connect(const Member& member, Delivery delivery);

/// The oldest frame that was not taken yet; those that came during the sign-in or beside a batch
/// are kept. Once they are used up, a connection that has ended keeps giving the reason why.
SocketResult<ServerFrame> ws_next_frame(RelayConnection& connection);

/// Writes one frame, within 20 seconds.
SocketResult<void> ws_send_timed(RelayConnection& connection, const ClientFrame& frame);

/// Sends envelopes and waits up to 20 seconds for their receipt, whose rejections count from the
/// start of this batch. An error frame that comes meanwhile is the batch's failure.
SocketResult<server::Sent> relay_send_batch(RelayConnection& connection,
                                            std::vector<crypto::SignedEnvelope> envelopes);

/// Close the socket because the work is done, or because the device stops using the relay. Both
/// give up on a relay that does not answer at once.
void ws_close_done(RelayConnection connection);
void ws_close_going_away(RelayConnection connection);

/// The pause before the next attempt to connect: a random part of a limit that doubles with each
/// attempt, from half a second to 30 seconds. Counts the attempt.
Duration reconnect_delay(uint32_t& attempts);

}  // namespace pelko::relay
