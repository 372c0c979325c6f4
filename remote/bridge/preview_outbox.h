#pragma once

#include <memory>
#include <string>

#include "base/channel.h"
#include "core/store/ids.h"
#include "remote/relay/frames.h"

namespace pelko::bridge {

/// A frame on its way to a phone. It holds its session's permit until it leaves the outbox, so
/// that a session cannot queue more than its share however fast its server answers.
struct OutgoingPreview {
    relay::client::Preview frame;
    std::shared_ptr<Semaphore> credit_of;
    Semaphore::Permit credit;
};

/// What one preview session shares with the outbox. Copies are handles to the same session.
struct PreviewLink {
    /// The frames that its phone sends. Closed when the session has ended, whoever ended it.
    Channel<relay::server::Preview> incoming;
    Channel<OutgoingPreview> outgoing;
    std::shared_ptr<Semaphore> credit;

    /// Waits until the session may queue another frame.
    Semaphore::Permit room() const { return credit->acquire(); }
    /// False once the connection to the relay has gone.
    bool send(relay::client::Preview frame, Semaphore::Permit room) const {
        return outgoing.send({std::move(frame), credit, std::move(room)});
    }
    void end() const { incoming.close(); }
    bool has_ended() const { return incoming.is_closed(); }
};

/// The preview sessions of the phones, at most one each, and the frames of their pages on their
/// way out. The frames are let out at a measured pace, so that a large page cannot starve the
/// other traffic on the socket. It lasts as long as one connection to the relay, and ends every
/// session when it goes. For tasks only.
class PreviewOutbox {
public:
    /// How many frames of one session may wait in the outbox at once.
    static constexpr size_t frames_in_flight = 16;
    /// A phone that sends faster than its session can take loses the session.
    static constexpr size_t most_waiting_frames = 256;

    PreviewOutbox() = default;
    PreviewOutbox(const PreviewOutbox&) = delete;
    ~PreviewOutbox();

    /// Makes this the phone's one preview session, and ends the one it had.
    PreviewLink open(std::string phone, std::string session);
    bool is_open(std::string_view phone, std::string_view session) const;
    /// The sessions that have not ended, but for that phone's.
    size_t open_sessions_besides(std::string_view phone) const;
    /// Ends the sessions of all other phones.
    void keep_only(const IdSet& phones);

    /// Hands a phone's frame to its session; one of another session is dropped.
    void deliver(relay::server::Preview frame);

    void send(relay::client::Preview frame) { frames_.send({std::move(frame), nullptr, nullptr}); }
    /// Waits for the next frame whose session is still open, and for its time.
    relay::client::Preview next_frame();

private:
    struct Open {
        std::string session;
        PreviewLink link;
    };

    ById<Open> sessions_;
    Channel<OutgoingPreview> frames_;
    Instant next_send_ = steady_now();
};

}  // namespace pelko::bridge
