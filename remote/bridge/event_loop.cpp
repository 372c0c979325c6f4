/*
 * Runs a relay session from its first refresh until something ends it, and gives the reason. After
 * catching up, it starts one looping task per source of events: frames, timers, core changes,
 * finished jobs and queued messages. Most tasks wait for their event without the session's turn
 * and take the turn to handle it, so that handlers do not interleave; the pings, the silence watch
 * and the previews do without it. The first task to fail reports through `ends_`, and the others
 * are then stopped.
 */
#include "remote/bridge/event_loop.h"

#include "core/state/snapshot.h"
#include "remote/bridge/envelope_batch.h"
#include "remote/bridge/incoming.h"

namespace pelko::bridge {
namespace {

namespace server = relay::server;
using enum SessionEnd::Cause;
using wire::RemoteStatus;

// How long the end of a session waits for the event that is being handled.
constexpr auto event_patience = 500ms;
constexpr auto preview_send_limit = 5s;

/// What a step of the session gives: nothing, or why the session is over.
using Outcome = Result<void, SessionEnd>;

std::unexpected<SessionEnd> over(SessionEnd::Cause cause, std::optional<std::string> error = {}) {
    return std::unexpected(SessionEnd{cause, std::move(error)});
}

/// Each source of events is a task that loops until the session is over, and takes the session's
/// turn for each event.
class EventLoop {
public:
    // Subscribes before `catch_up` pushes the deck, so a change made during that first push is
    // still delivered to `serve_core_change`.
    explicit EventLoop(RelaySession& session)
        : session_(session),
          bridge_(session.bridge),
          core_changes_(subscribe_core_changes(bridge_.core)) {}

    // Catching up needs no turn, as no source runs yet. Only the first end counts, whichever
    // source reports it.
    SessionEnd run() {
        if (const Outcome ready = catch_up(); !ready) return ready.error();
        bridge_.account.status.set_state(wire::RemoteState::Connected);

        repeat("relay frames", [this] { return serve_frame(); });
        repeat("relay pings", [this] { return ping(); });
        repeat("relay silence", [this] { return watch_for_silence(); });
        repeat("core changes", [this] { return serve_core_change(); });
        repeat("deferred deck", [this] { return push_deferred_deck(); });
        repeat("device list", [this] { return serve_refresh_request(); });
        repeat("background replies", [this] { return send_background_reply(); });
        repeat("machine info", [this] { return send_job_result(session_.machine_info); });
        repeat("routines", [this] { return send_job_result(session_.routines); });
        repeat("host update", [this] { return send_host_update(); });
        repeat("previews", [this] { return send_preview_frame(); });
        repeat("computer requests", [this] { return send_to_computer(); });

        SessionEnd end = *ends_.receive();
        // Lets the current event finish, within `event_patience`, and keeps others from starting
        // while the sources are stopped.
        const auto turn = await_end_of_event(session_.turn);
        sources_.stop();
        return end;
    }

private:
    void repeat(std::string name, std::function<Outcome()> step) {
        sources_.spawn(std::move(name), [this, step = std::move(step)] {
            // A source that died of a bug must not leave a session that only seems to work.
            SessionEnd end;
            // Reports on every way out of the task, exceptions included, in which case `end` still
            // has its default value.
            Finally report([&] { ends_.send(std::move(end)); });
            Outcome outcome;
            while ((outcome = step())) yield_now();
            end = outcome.error();
        });
    }

    // The members come first, since the deck is sealed for them. A refresh that fails here means
    // that the session was not admitted, while later ones count as a lost connection.
    Outcome catch_up() {
        TRY(refresh(NotAdmitted));
        if (const auto pushed = push_deck(session_, Urgency::Now); !pushed) {
            return over(Lost, pushed.error().message);
        }
        schedule(session_.machine_info, Depth::Quick);
        schedule(session_.routines, Depth::Quick);
        return {};
    }

    Outcome refresh(SessionEnd::Cause on_failure = Lost) {
        if (const auto refreshed = refresh_members(session_); !refreshed) {
            const std::string& error = refreshed.error().message;
            // Revocation shows in two ways: the relay refuses the request with this text, or it
            // answers with a list in which this machine is revoked.
            return over(error.contains("device_revoked") ? Revoked : on_failure, error);
        }
        if (session_.membership.revoked.contains(session_.machine.id)) return over(Revoked);
        return {};
    }

    void schedule(CoalescedJob& job, Depth depth) {
        // With no phone connected the work would have no reader. A phone that comes online has
        // both jobs scheduled for it by the presence handler.
        if (!session_.peers.empty()) job.schedule(depth);
    }

    Outcome serve_frame() {
        // Read without the turn, or an idle connection would keep all other events waiting.
        const auto frame = ws_next_frame(session_.connection);
        if (!frame) return std::unexpected(end_of(frame.error(), Lost));
        const auto turn = session_.turn.acquire();
        return std::visit([this](const auto& each) { return on_frame(each); }, *frame);
    }

    Outcome on_frame(const server::Msg& message) {
        // The replay guard lets an envelope through only once, so nothing that can fail or be cut
        // short may come between the guard and the payload's effect: the receipt goes last.
        receive_envelope(session_, message);
        const auto header = json::parse(message.env);
        // An envelope that cannot be parsed or has no id gets no receipt, and the session goes on.
        const auto id = header ? (*header)["id"].copy_string() : std::nullopt;
        if (id && !ws_send_timed(session_.connection, relay::client::Ack{{*id}})) return over(Lost);
        return {};
    }

    Outcome on_frame(const server::Presence& presence) {
        const std::string& id = presence.device_id;
        bridge_.account.status.update(
            [&](RemoteStatus& status) { set_device_connected(status, id, presence.connected); });
        // Done on connecting as well as on leaving, so a phone that reconnects starts with no
        // watched threads.
        session_.watched_threads.forget(id);
        if (!presence.connected) {
            session_.peers.erase(id);
            session_.previews.keep_only(session_.peers);
            return {};
        }
        // A device that is not in the list may have just joined, so the list is fetched before
        // asking whether it is a phone. Only phones get into `peers`.
        if (!session_.membership.members.contains(id)) TRY(refresh());
        if (is_phone(session_, id)) {
            session_.peers.insert(id);
            session_.machine_info.schedule_for(id);
            session_.routines.schedule_for(id);
        }
        return {};
    }

    Outcome on_frame(const server::Members&) { return refresh(); }

    Outcome on_frame(const server::Preview& frame) {
        session_.previews.deliver(frame);
        return {};
    }

    Outcome on_frame(const server::Error& error) {
        if (error.reason == "preview_refused") session_.previews.keep_only({});
        if (error.reason.contains("revoked")) return over(Revoked);
        return {};
    }

    // Overload resolution prefers the exact handlers above, so only frames without one of their
    // own end up here.
    Outcome on_frame(const auto&) { return {}; }

    // Takes no turn, so a slow event does not hold up the pings.
    Outcome ping() {
        sleep_for(bridge_.timings.ping_interval);
        if (ws_send_timed(session_.connection, relay::client::Ping{})) return {};
        return over(Lost, "relay ping failed");
    }

    // Sleeps until the last frame would be too old, then checks whether another came. With a limit
    // of 60 s and frames at 0 s and 40 s, it wakes at 60 s, sees the newer one and sleeps until
    // 100 s.
    Outcome watch_for_silence() {
        const Instant heard = session_.connection.last_received();
        sleep_until(heard + bridge_.timings.idle_limit);
        if (session_.connection.last_received() != heard) return {};
        return over(Silence, "relay connection timed out");
    }

    Outcome serve_core_change() {
        const auto change = core_changes_.receive();
        if (!change) return over(CoreClosed);
        const auto turn = session_.turn.acquire();
        std::visit([this](const auto& each) { on_change(each); }, *change);
        return {};
    }

    // The result can be dropped, because a failed `push_deck` has set its own deadline for another
    // try.
    void on_change(const StateChanged&) {
        (void)push_deck(session_, Urgency::MayWait);
        schedule(session_.machine_info, Depth::Full);
    }

    // What was missed is unknown, so no diff is trusted: without `pushed`, the deck goes out whole
    // and is not put off.
    void on_change(const ChangesMissed&) {
        session_.deck.pushed.reset();
        on_change(StateChanged{});
        on_change(RoutinesChanged{});
    }

    void on_change(const ThreadChanged& thread) {
        const IdSet watchers = session_.watched_threads.watchers(thread.chat_id, steady_now());
        (void)push_to_phones(
            session_, wire::payload::ThreadChanged{session_.machine.id, thread.chat_id}, watchers);
    }

    void on_change(const MachineInfoChanged&) { schedule(session_.machine_info, Depth::Full); }
    void on_change(const RoutinesChanged&) { schedule(session_.routines, Depth::Full); }
    void on_change(const NewCard&) {}

    Outcome push_deferred_deck() {
        // Waits before taking the turn. If another push gets in first and nothing has changed
        // since, the diff is empty and nothing is sent.
        session_.deck.flush.wait();
        const auto turn = session_.turn.acquire();
        (void)push_deck(session_, Urgency::Now);
        return {};
    }

    Outcome serve_refresh_request() {
        bridge_.devices_changed.wait();
        const auto turn = session_.turn.acquire();
        return refresh();
    }

    Outcome send_background_reply() {
        // Relies on the channel staying open, as the result is dereferenced unchecked. A reply
        // that cannot be sent is dropped without ending the session.
        auto [to, payload] = *session_.replies.receive();
        const auto turn = session_.turn.acquire();
        const auto rejections = send_to_device(session_, to, {std::move(payload)});
        if (rejections) log_rejections("a background reply", *rejections);
        return {};
    }

    Outcome send_to_computer() {
        auto request = session_.computer_inbox.receive();
        if (!request) return over(Lost);
        const auto turn = session_.turn.acquire();
        send_computer_request(session_, *std::move(request));
        return {};
    }

    Outcome send_job_result(CoalescedJob& job) {
        const auto [payload, only_for] = job.next_result();
        const auto turn = session_.turn.acquire();
        // Read after the wait and under the turn, so phones that have left meanwhile are not
        // included. With peers {a, b} and a result meant for {b, c}, only b is sent it.
        IdSet phones = session_.peers;
        if (only_for)
            std::erase_if(phones, [&](const auto& id) { return !only_for->contains(id); });
        if (!push_to_phones(session_, payload, phones)) return over(Lost);
        return {};
    }

    Outcome send_host_update() {
        // Subscribes before reading the current value, so a change that comes in between still
        // wakes `receive`. The received value is ignored, since the next round reads the current
        // one, and so a new session sends the present status at once.
        auto changes = bridge_.host_update.subscribe();
        if (const auto update = bridge_.host_update.current()) {
            const auto turn = session_.turn.acquire();
            if (!push_host_update(session_, *update)) return over(Lost);
        }
        changes.receive();
        return {};
    }

    Outcome send_preview_frame() {
        const relay::client::Preview frame = session_.previews.next_frame();
        // Sent without the turn, so that a slow preview does not block events. The outer result is
        // empty on a timeout and the inner one tells of a failed send; either ends the session.
        const auto sent = with_timeout(preview_send_limit,
                                       [&] { return ws_send_timed(session_.connection, frame); });
        if (!sent || !*sent) return over(Lost);
        return {};
    }

    RelaySession& session_;
    Bridge& bridge_;
    ChangeSubscription core_changes_;
    Channel<SessionEnd> ends_;
    // Declared last and so destroyed first, before the channel and the subscription that its tasks
    // use.
    TaskGroup sources_;
};

}  // namespace

SessionEnd end_of(const relay::RelaySocketError& error, SessionEnd::Cause unless_revoked) {
    const bool is_revoked = error.kind == relay::RelaySocketError::Kind::Revoked;
    return {is_revoked ? Revoked : unless_revoked, error.text()};
}

SessionEnd run_event_loop(RelaySession& session) {
    return EventLoop(session).run();
}

Semaphore::Permit await_end_of_event(Semaphore& turn) {
    // After the timeout this gives an empty permit, and the caller goes on without the turn.
    return with_timeout(event_patience, [&] { return turn.acquire(); }).value_or(nullptr);
}

}  // namespace pelko::bridge
