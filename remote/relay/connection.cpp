/*
 * Keeps a signed-in WebSocket to the relay, over which frames arrive while batches are sent.
 * relay_connect opens the socket and has it sign in, reading frames directly; only then does a
 * reader task take over all reading. The reader sorts frames under the mutex: a receipt goes to
 * the batch in batch_, the rest to the backlog that next_frame empties. The condition changed_
 * links them all, so whoever alters the backlog, the batch or the end of the connection must
 * notify it. Once ended_ is set it stays, and a new connection is needed.
 */
#include "remote/relay/connection.h"

#include <bit>

#include "base/channel.h"
#include "base/http/web_socket.h"
#include "base/text.h"
#include "base/utility.h"

namespace pelko::relay {
namespace {

using http::WebSocket;
using enum RelaySocketError::Kind;

constexpr auto connect_timeout = 20s;
constexpr auto sign_in_frame_timeout = 10s;
constexpr auto send_timeout = 20s;
constexpr auto close_timeout = 750ms;
constexpr auto first_reconnect_limit = 500ms;
constexpr auto last_reconnect_limit = 30s;
// Beyond this many waiting frames the reader stops reading, unless a batch waits for its receipt.
constexpr size_t full_backlog_frames = 256;

// The first two codes are WebSocket's own. Those from 4000 to 4999 are left to applications, and
// failure_of tells by these two whether a close is final or plain network trouble.
constexpr uint16_t close_normal = 1000;
constexpr uint16_t close_going_away = 1001;
constexpr uint16_t close_refused = 4401;
constexpr uint16_t close_revoked = 4403;

std::unexpected<RelaySocketError> failure(RelaySocketError::Kind kind, std::string detail = {}) {
    return std::unexpected(RelaySocketError{kind, std::move(detail)});
}

std::unexpected<RelaySocketError> failure_of(const WebSocket::Close& close) {
    if (close.code == close_revoked) return failure(Revoked);
    if (close.code == close_refused) return failure(Refused, close.reason);
    return failure(Network, "closed: " + close.reason);
}

// Running out of time becomes an ordinary Network failure, so callers handle one kind of result.
// Limits nest: the send inside send_batch has 20 s of its own, but the batch as a whole has no
// more than 20 s either.
template <class Work>
std::invoke_result_t<Work> within(Duration limit, Work&& work) {
    if (auto result = with_timeout(limit, work)) return *std::move(result);
    return failure(Network, "timed out");
}

}  // namespace

/// After the sign-in a task of its own reads the socket. It hands a receipt to the batch that waits
/// for it, and keeps every other frame in the backlog.
class detail::Socket {
public:
    explicit Socket(WebSocket web_socket) : web_socket_(std::move(web_socket)) {}

    // The order is fixed: the challenge's nonce is part of what is signed, and the reader starts
    // last because two readers would take frames from each other.
    SocketResult<void> sign_in(const Member& member, Delivery delivery) {
        const ServerFrame first = TRY(read_sign_in_frame());
        const auto* challenge = std::get_if<server::Challenge>(&first);
        if (!challenge)
            return failure(Refused, "expected a challenge, got " + describe_frame(first));
        const std::string login = fmt::format("{}\n{}", member.account, challenge->nonce);
        TRY(send(client::Auth{.device = device_id_of(member.keys),
                              .sig = sign_with_context(member.keys, crypto::SignContext::Ws, login),
                              .receive = delivery == Delivery::Receive}));
        head_ = TRY(await_ready()).head;
        reader_.spawn("relay socket", [this] { read_until_ended(); });
        return {};
    }

    SocketResult<ServerFrame> next_frame() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !backlog_.empty() || ended_; });
        // Frames that came before the end are handed out first. After that every call gives the
        // same error.
        if (backlog_.empty()) return std::unexpected(*ended_);
        ServerFrame frame = std::move(backlog_.front());
        backlog_.pop_front();
        // This wakes the reader if it was holding back for a full backlog.
        changed_.notify_all();
        return frame;
    }

    SocketResult<void> send(const ClientFrame& frame) {
        return within(send_timeout, [&]() -> SocketResult<void> {
            const auto sent = web_socket_.send(json::to_text(frame));
            if (sent) return {};
            // The reader may know better why the socket failed, such as a revoked device, so its
            // error is preferred. The lock is taken only after the send, so a slow send does not
            // stop the reader from sorting frames.
            std::lock_guard lock(mutex_);
            return ended_ ? std::unexpected(*ended_) : failure(Network, sent.error().message);
        });
    }

    // Batches go one at a time, as batch_ has room for one. The wait for a turn comes before the
    // 20 s begin. The turn also guards send_count_, and it is given back only after batch_ is
    // cleared, since locals are destroyed in reverse order.
    SocketResult<server::Sent> send_batch(std::vector<crypto::SignedEnvelope> envelopes) {
        const auto turn = batch_turn_.acquire();
        const std::string ref = std::to_string(++send_count_);
        // The batch is set before it is sent, or a quick receipt would find nobody waiting and
        // land in the backlog. Setting it also wakes a reader that holds back.
        set_batch(Batch{ref});
        Finally forget([&] { set_batch(std::nullopt); });
        return within(send_timeout, [&]() -> SocketResult<server::Sent> {
            TRY(send(client::Send{ref, std::move(envelopes)}));
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return batch_->outcome || ended_; });
            // A receipt that arrived counts even if the connection ended right after it.
            if (!batch_->outcome) return std::unexpected(*ended_);
            return *std::move(batch_->outcome);
        });
    }

    void close(uint16_t code, std::string reason) {
        with_timeout(close_timeout, [&] { web_socket_.close(code, std::move(reason)); });
    }

    uint64_t head() const { return head_; }
    Instant last_received() const { return last_received_; }

private:
    struct Batch {
        std::string ref;
        // Empty while the batch still waits for its receipt.
        std::optional<SocketResult<server::Sent>> outcome;
    };

    SocketResult<ServerFrame> read_frame() {
        while (true) {
            const auto message = web_socket_.receive();
            if (!message) return failure(Network, message.error().message);
            if (const auto* close = std::get_if<WebSocket::Close>(&*message))
                return failure_of(*close);
            // The time is noted before parsing, so a frame that cannot be read, and is skipped,
            // still shows that the relay is alive.
            last_received_ = steady_now();
            if (auto frame = parse_server_frame(std::get<std::string>(*message)))
                return *std::move(frame);
        }
    }

    SocketResult<ServerFrame> read_sign_in_frame() {
        return within(sign_in_frame_timeout, [&] { return read_frame(); });
    }

    // Frames that arrive before the ready frame are kept for next_frame, except previews and
    // errors, which are dropped. The backlog needs no lock yet, because the reader has not
    // started. The 10 s apply to each frame, and relay_connect limits the whole.
    SocketResult<server::Ready> await_ready() {
        while (true) {
            ServerFrame frame = TRY(read_sign_in_frame());
            if (const auto* ready = std::get_if<server::Ready>(&frame)) return *ready;
            if (const auto* error = std::get_if<server::Error>(&frame)) {
                if (error->reason == "device revoked") return failure(Revoked);
            } else if (!std::holds_alternative<server::Preview>(frame)) {
                backlog_.push_back(std::move(frame));
            }
        }
    }

    void read_until_ended() {
        while (true) {
            // The socket is read without the lock, so that the other methods can work while no
            // frame arrives.
            auto frame = read_frame();
            std::unique_lock lock(mutex_);
            if (!frame) {
                ended_ = frame.error();
            } else if (batch_is_waiting()) {
                take_beside_batch(*std::move(frame));
            } else {
                backlog_.push_back(*std::move(frame));
            }
            changed_.notify_all();
            if (ended_) return;
            // A full backlog holds the relay back, unless a receipt has to be found behind it.
            changed_.wait(lock, [&] { return !backlog_is_full() || batch_is_waiting(); });
        }
    }

    // Called with the mutex held and a batch waiting. A receipt must match the batch's ref, while
    // an error other than "preview_refused" is taken to be about the batch.
    void take_beside_batch(ServerFrame frame) {
        const auto* sent = std::get_if<server::Sent>(&frame);
        const auto* error = std::get_if<server::Error>(&frame);
        if (sent && sent->ref == batch_->ref) {
            batch_->outcome = *sent;
        } else if (error && error->reason != "preview_refused") {
            batch_->outcome = error->reason.contains("revoked") ? failure(Revoked)
                                                                : failure(Refused, error->reason);
        } else if (backlog_is_full() && std::holds_alternative<server::Preview>(frame)) {
            batch_->outcome = failure(Network, "preview backlog");
        } else if (!(backlog_is_full() && error)) {
            backlog_.push_back(std::move(frame));
        }
    }

    void set_batch(std::optional<Batch> batch) {
        std::lock_guard lock(mutex_);
        batch_ = std::move(batch);
        changed_.notify_all();
    }

    bool batch_is_waiting() const { return batch_ && !batch_->outcome; }
    bool backlog_is_full() const { return backlog_.size() >= full_backlog_frames; }

    WebSocket web_socket_;
    // Written during the sign-in only, before the reader starts, so it is read without the lock.
    uint64_t head_ = 0;
    // Atomic because the reader writes it outside the mutex while other threads may ask for it.
    std::atomic<Instant> last_received_ = steady_now();
    Semaphore batch_turn_;
    uint64_t send_count_ = 0;

    std::mutex mutex_;
    Condition changed_;
    std::deque<ServerFrame> backlog_;
    std::optional<Batch> batch_;
    std::optional<RelaySocketError> ended_;

    TaskGroup reader_;  // Last, so that it stops before what it uses is gone.
};

RelayConnection::RelayConnection(std::unique_ptr<detail::Socket> socket)
    : socket_(std::move(socket)) {}
// A unique_ptr needs the whole of detail::Socket to destroy it, so these are defaulted below its
// definition.
RelayConnection::RelayConnection(RelayConnection&&) noexcept = default;
RelayConnection& RelayConnection::operator=(RelayConnection&&) noexcept = default;
RelayConnection::~RelayConnection() = default;

uint64_t RelayConnection::head() const {
    return socket_->head();
}

Instant RelayConnection::last_received() const {
    return socket_->last_received();
}

// The scheme is swapped for its WebSocket counterpart, encrypted for encrypted. A base with
// another scheme is used as it stands.
SocketResult<std::string> relay_ws_url(std::string_view relay_base, std::string_view account) {
    const auto path = account_path(account, {"ws"});
    if (!path) return failure(Network, path.error().message);
    if (auto rest = text::strip_prefix(relay_base, "https://"))
        return fmt::format("wss://{}{}", *rest, *path);
    if (auto rest = text::strip_prefix(relay_base, "http://"))
        return fmt::format("ws://{}{}", *rest, *path);
    return fmt::format("{}{}", relay_base, *path);
}

SocketResult<RelayConnection> relay_connect(const Member& member, Delivery delivery) {
    const std::string url = TRY(relay_ws_url(member.api.base, member.account));
    return within(connect_timeout, [&]() -> SocketResult<RelayConnection> {
        auto opened = WebSocket::connect(url);
        if (!opened) {
            // A missing account is a refusal, which callers can tell from a failed connection.
            if (opened.error().status == 404) return failure(Refused, "no such account");
            return failure(Network, opened.error().message);
        }
        auto socket = std::make_unique<detail::Socket>(*std::move(opened));
        TRY(socket->sign_in(member, delivery));
        // A connection is made only after the sign-in succeeded; if it fails, the socket is
        // destroyed here.
        return RelayConnection(std::move(socket));
    });
}

SocketResult<ServerFrame> ws_next_frame(RelayConnection& connection) {
    return connection.socket().next_frame();
}

SocketResult<void> ws_send_timed(RelayConnection& connection, const ClientFrame& frame) {
    return connection.socket().send(frame);
}

SocketResult<server::Sent> relay_send_batch(RelayConnection& connection,
                                            std::vector<crypto::SignedEnvelope> envelopes) {
    return connection.socket().send_batch(std::move(envelopes));
}

// Takes the connection by value, so it is gone afterwards, even if the closing did not finish
// within 750 ms.
void ws_close_done(RelayConnection connection) {
    connection.socket().close(close_normal, "done");
}

void ws_close_going_away(RelayConnection connection) {
    connection.socket().close(close_going_away, "going away");
}

// The limit doubles from 500 ms: 1 s at one attempt, 16 s at five, and 30 s from six on, where
// doubling would give 32 s. The delay is a random share of that limit, down to nothing, so that
// many hosts do not return at once. The exponent stops at 16 to keep the shift in range, and the
// counter stops at its maximum, as wrapping to zero would start over with short delays.
Duration reconnect_delay(uint32_t& attempts) {
    const Duration doubled = first_reconnect_limit * (1 << std::min(attempts, 16u));
    if (attempts < UINT32_MAX) ++attempts;
    crypto::Bytes<4> random;
    crypto::fill_random(random);
    const double share = std::bit_cast<uint32_t>(random) / double(UINT32_MAX);
    return duration_cast<Duration>(std::min<Duration>(doubled, last_reconnect_limit) * share);
}

}  // namespace pelko::relay
