/*
 * Runs page previews: start_preview registers a link, answers the phone with an id and key, and
 * spawns a task that serves the session. That task checks the link once, then opens the phone's
 * frames one by one and hands them to the connections, each with a task of its own that talks to
 * the server. What goes back passes through one send, which numbers and seals it. The tasks share
 * the counters, the time of the last traffic and the map of connections.
 */
#include "remote/bridge/previews.h"

#include <map>
#include <variant>

#include "base/tcp_socket.h"
#include "base/utility.h"
#include "remote/bridge/preview_frames.h"
#include "remote/bridge/preview_listener.h"

namespace pelko::bridge {
namespace {

using preview::Direction;
using preview::Frame;
using preview::FrameKind;

/// Phones whose previews may run at once.
constexpr size_t most_previews = 4;
/// Connections of one preview at once; a browser opens six to a server.
constexpr size_t most_connections = 16;
/// Frames that the phone has sent and the server not yet taken, on one connection.
constexpr size_t most_unwritten_frames = 64;
// Counts from the last frame in either direction, so a page that only receives stays open.
constexpr Duration idle_limit = 10min;

constexpr uint16_t unreachable_status = 502;
constexpr uint16_t busy_status = 503;
constexpr const char* connection_ended_text = "The development server ended the connection.";
constexpr const char* too_many_connections_text = "Too many connections to this preview.";
constexpr const char* server_behind_text = "The development server does not take what was sent.";

/// What the phone sends on one connection, for the server.
struct Unwritten {
    std::optional<std::string> bytes;  ///< None: the phone will send nothing more.
};

// Held by the map and by the connection's own task, so the channel outlives its removal from the
// map while the task still reads it.
struct Connection {
    Channel<Unwritten> unwritten;
    Task task;
};

using Check = std::variant<chats::PreviewTarget, chats::PreviewRefusal>;

/// One phone's preview: the frames of its connections in and out, and a task for each connection.
class PreviewSession {
public:
    PreviewSession(Core& core, PreviewLink link, std::string phone, std::string id,
                   crypto::SecretKey key)
        : core_(core),
          link_(std::move(link)),
          phone_(std::move(phone)),
          id_(std::move(id)),
          key_(std::move(key)) {}

    void run(const chats::PreviewLinkRequest& request) {
        // Closes the link on every way out, so the outbox stops counting this session and drops
        // its queued frames.
        const Finally ended([&] { link_.end(); });
        // Frames that arrive during the check wait in the link. A refusal does not end the
        // session; each connection that the phone opens is answered with it.
        check_ = run_blocking([&] { return chats::preview_link_check(core_, request); });
        while (const auto frame = next_frame()) {
            if (!serve(*frame)) break;
        }
        // The connections stop while the link is still open, before the guard above closes it.
        connections_.stop();
    }

private:
    /// Nothing once the session has ended, or has been quiet for too long.
    std::optional<Frame> next_frame() {
        while (!link_.has_ended()) {
            // Remembered because connection tasks move last_traffic_ during the wait. If the phone
            // was last heard at minute 0 and the server sent at minute 4, the wait runs out at 10,
            // sees the change and goes on until 14.
            const Instant quiet_since = last_traffic_;
            const auto received = with_timeout(quiet_since + idle_limit - steady_now(),
                                               [&] { return link_.incoming.receive(); });
            if (!received) {
                if (last_traffic_ == quiet_since) return std::nullopt;
                continue;
            }
            // The second test discards frames that were still waiting when the session ended.
            if (!*received || link_.has_ended()) return std::nullopt;
            const relay::server::Preview& sealed = **received;
            // The relay may repeat or invent frames, but cannot seal one.
            if (sealed.seq <= received_seq_) continue;
            auto frame =
                preview::open_frame(key_, id_, Direction::FromPhone, sealed.seq, sealed.box);
            // Skipped without touching the counter or the time. After number 5, a box numbered 7
            // that does not open is ignored and the real 6 is still accepted; a real 7 ends the
            // session below. The gap must therefore be tested after opening.
            if (!frame) continue;
            // A frame that went missing leaves a connection without some of its bytes.
            if (sealed.seq != received_seq_ + 1) return std::nullopt;
            received_seq_ = sealed.seq;
            last_traffic_ = steady_now();
            return frame;
        }
        return std::nullopt;
    }

    /// False when the phone is done with the session.
    bool serve(const Frame& frame) {
        switch (frame.kind) {
            case FrameKind::Open:
                open(frame.connection);
                return true;
            case FrameKind::Data:
                pass_on(frame.connection, Unwritten{frame.data});
                return true;
            case FrameKind::Finish:
                // The connection stays in the map, since the server may still be answering.
                pass_on(frame.connection, Unwritten{});
                return true;
            case FrameKind::Reset:
                if (const auto found = connections_by_id_.find(frame.connection);
                    found != connections_by_id_.end()) {
                    // No frame goes back, as it was the phone that dropped the connection.
                    found->second->task.cancel();
                    connections_by_id_.erase(found);
                }
                return true;
            case FrameKind::End:
                return false;
        }
        // Every kind that open_frame lets through has returned by now.
        return true;
    }

    void open(uint32_t id) {
        if (connections_by_id_.contains(id)) return reset(id, {busy_status, "Connection in use."});
        // Must come before the spawn: carry takes the target out of check_, and std::get would
        // throw on a refusal.
        if (const auto* refusal = std::get_if<chats::PreviewRefusal>(&check_)) {
            return reset(id, {uint16_t(refusal->code), refusal->text});
        }
        if (connections_by_id_.size() >= most_connections) {
            return reset(id, {busy_status, too_many_connections_text});
        }
        auto connection = std::make_shared<Connection>();
        // Entered before the task exists, so that its clean-up finds the entry however soon it
        // ends.
        connections_by_id_.emplace(id, connection);
        connection->task = connections_.spawn("preview connection", [this, id, connection] {
            carry(id, connection->unwritten);
            const auto found = connections_by_id_.find(id);
            // The phone may have reset this id and opened it again meanwhile. Comparing the
            // pointers keeps an old task from removing the new connection.
            if (found != connections_by_id_.end() && found->second == connection) {
                connections_by_id_.erase(found);
            }
        });
    }

    void pass_on(uint32_t id, Unwritten unwritten) {
        const auto found = connections_by_id_.find(id);
        // Late frames for a connection that has ended are normal and are dropped.
        if (found == connections_by_id_.end()) return;
        const std::shared_ptr<Connection> connection = found->second;
        // The session's one reading task must not wait for a slow server, or the other connections
        // would stall with it. The limit allows 64 frames of 32 KiB, 2 MiB for a connection,
        // before it is given up.
        if (connection->unwritten.size() >= most_unwritten_frames) {
            connection->task.cancel();
            connections_by_id_.erase(found);
            return reset(id, {busy_status, server_behind_text});
        }
        connection->unwritten.send(std::move(unwritten));
    }

    /// Connects to the server once it has been found to be the project's, and carries the bytes
    /// both ways until the server is done.
    void carry(uint32_t id, const Channel<Unwritten>& unwritten) {
        const auto& target = std::get<chats::PreviewTarget>(check_);
        // Looked up anew for each connection, because another program may have taken the port
        // since the last one. It reads files, hence run_blocking.
        const auto family =
            run_blocking([&] { return project_listener(target.port, target.project.root); });
        auto stream = family ? connect_loopback(target.port, *family)
                             : Result<Stream>(fail(chats::site_unreachable_text));
        if (!stream) return reset(id, {unreachable_status, chats::site_unreachable_text});
        // Sent before the reader starts, so that the phone learns of the connection before its
        // first bytes.
        send({FrameKind::Open, id, {}});

        // Declared after the stream, so it is destroyed first and no reader is left using a dead
        // stream.
        TaskGroup reading;
        reading.spawn("preview reading", [&] {
            read_server(id, *stream);
            // Ends the loop below once the server is done. Without it the loop would wait for a
            // phone that may send nothing more.
            unwritten.close();
        });
        while (const auto next = unwritten.receive()) {
            if (!next->bytes) {
                // Closes the writing half alone; the reader carries on until the server has
                // finished its answer.
                stream->finish_writing();
                continue;
            }
            if (!stream->write(*next->bytes)) {
                // The reader is stopped and joined before the reset goes out, so that no data
                // follows it on this connection.
                reading.cancel();
                reading.join();
                return reset(id, {unreachable_status, connection_ended_text});
            }
        }
        reading.join();
    }

    void read_server(uint32_t id, Stream& stream) {
        while (true) {
            const auto bytes = stream.read_some();
            // An error becomes a reset and an empty read, the server's end of stream, a Finish.
            if (!bytes) return reset(id, {unreachable_status, connection_ended_text});
            if (bytes->empty()) return send({FrameKind::Finish, id, {}});
            // A read of 70000 bytes leaves as 32768, 32768 and 4464, since open_frame refuses
            // larger data. Each send waits for a permit, so a full outbox also slows the reading
            // from the server.
            for (size_t at = 0; at < bytes->size(); at += preview::largest_data_bytes) {
                send({FrameKind::Data, id, bytes->substr(at, preview::largest_data_bytes)});
            }
        }
    }

    void reset(uint32_t id, const preview::Reset& reason) {
        send(preview::reset_frame(id, reason));
    }

    /// Numbers and seals the frame only once it may go, so that frames leave in their order.
    void send(const Frame& frame) {
        // Waiting comes first: a number taken before the wait could be overtaken by a later one
        // from another connection's task.
        Semaphore::Permit room = link_.room();
        const uint32_t seq = ++sent_seq_;
        std::string box = preview::seal_frame(key_, id_, Direction::ToPhone, seq, frame);
        last_traffic_ = steady_now();
        // The result can be ignored, since the outbox ends the links before it closes the queue
        // and next_frame notices that.
        link_.send({phone_, id_, seq, std::move(box)}, std::move(room));
    }

    Core& core_;
    const PreviewLink link_;
    const std::string phone_;
    const std::string id_;
    const crypto::SecretKey key_;
    // Holds an empty target until run fills it, which happens before any frame is served.
    Check check_;
    // The highest number accepted. It starts at 0, so the phone's first frame must be number 1.
    uint32_t received_seq_ = 0;
    uint32_t sent_seq_ = 0;
    Instant last_traffic_ = steady_now();
    std::map<uint32_t, std::shared_ptr<Connection>> connections_by_id_;
    /// Last, so that the connections end before what they use.
    TaskGroup connections_;
};

}  // namespace

void start_preview(RelaySession& session, const std::string& phone, const std::string& request_id,
                   const wire::request::PreviewStart& asked) {
    // The phone's own session is left out, because the new one replaces it.
    if (session.previews.open_sessions_besides(phone) >= most_previews) {
        session.replies.send({phone, wire::failed_reply(request_id, too_many_previews_refusal)});
        return;
    }
    std::string id = crypto::random_hex(16);
    crypto::SecretKey key = crypto::SecretKey::random();
    // Opened before the reply is sent, so that a quick phone's first frames find their session;
    // the outbox drops frames of a session it does not know.
    PreviewLink link = session.previews.open(phone, id);
    session.replies.send({phone, wire::successful_reply(request_id, wire::result::PreviewStart{
                                                                        id, crypto::encode(key)})});

    chats::PreviewLinkRequest request{.link = asked.url,
                                      .card_id = asked.card_id,
                                      .chat_id = asked.session_id,
                                      .item_id = asked.message_id,
                                      .page_end_id = asked.before};
    // The task belongs to the bridge and may outlast this call and the relay session, so it owns
    // its values and refers to the core alone.
    session.bridge.tasks.spawn("preview", [&core = session.bridge.core, link = std::move(link),
                                           phone, id = std::move(id), key = std::move(key),
                                           request = std::move(request)]() mutable {
        run_preview_session(core, std::move(link), phone, std::move(id), std::move(key), request);
    });
}

void run_preview_session(Core& core, PreviewLink link, std::string phone, std::string id,
                         crypto::SecretKey key, const chats::PreviewLinkRequest& request) {
    PreviewSession(core, std::move(link), std::move(phone), std::move(id), std::move(key))
        .run(request);
}

}  // namespace pelko::bridge
