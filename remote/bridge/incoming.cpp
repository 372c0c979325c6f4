/*
 * Takes an envelope from the relay through a row of checks and then acts on its payload. The
 * envelope is opened against the membership, its device-list head is compared with ours, and its
 * counter is recorded in the state file; only then does `PayloadHandler` choose the action by
 * type. The order matters: recording uses the counter up, so it comes after the checks that may
 * drop the message. A message that fails one of these checks gets no reply, though the status
 * board may show the user why.
 */
#include "remote/bridge/incoming.h"

#include "base/log.h"
#include "remote/account/device_list.h"
#include "remote/bridge/answers.h"
#include "remote/bridge/requests.h"

namespace pelko::bridge {
namespace {

namespace payload = wire::payload;
using crypto::OpenError;
using wire::RemoteStatus;

// Also serves as a marker: `heads_agree` knows its own warning by this beginning, so the text it
// sets must start with it.
constexpr std::string_view withholding_warning = "The relay may be withholding device-list updates";

// The flag is set in any case, but a standing fork warning keeps its place as the error text.
void show_outdated(account::StatusBoard& board) {
    const bool has_graver_news = board.has_fork_warning();
    board.update([&](RemoteStatus& status) {
        status.needs_update = true;
        if (!has_graver_news) status.error = "Update Pelko on this computer to keep syncing.";
    });
}

/// Whether the sender has seen a part of the very log that this device has.
bool heads_agree(account::StatusBoard& board, const crypto::Membership& ours,
                 const crypto::Head& theirs) {
    const auto warns_of_withholding = [](const RemoteStatus& status) {
        return status.error && status.error->starts_with(withholding_warning);
    };
    if (ours.holds(theirs)) {
        // Clears only the warning about withholding and leaves other errors alone. Looking at a
        // snapshot first spares an update of the board for each message that agrees.
        if (warns_of_withholding(board.snapshot())) {
            board.update([](RemoteStatus& status) { status.error.reset(); });
        }
        return true;
    }
    // The sender's head is not in our log. If we are at entry 10 and it names 12, we lack entries.
    // If it names 9 or 10, we have another entry in that place, so the logs have forked.
    if (theirs.seq > ours.head.seq) {
        board.update([&](RemoteStatus& status) {
            status.error = fmt::format("{} (we have entry {}, another device has {}).",
                                       withholding_warning, ours.head.seq, theirs.seq);
        });
    } else {
        board.warn_of_fork(
            fmt::format("The relay presented a forked device list at entry {}. Remove "
                        "the other device or stop using this relay.",
                        theirs.seq));
    }
    return false;
}

/// Nothing for a replay, and when that cannot be told or recorded.
std::optional<Received> first_delivery(const RelaySession& session, crypto::Inner inner) {
    std::optional<uint64_t> reply_counter;
    // Accepting the counter and drawing the reply counter happen in one state update, so they are
    // saved together or not at all.
    const auto take = [&](device::State& state) -> Result<void> {
        reply_counter = TRY(take_delivery(state, inner, session.machine.id));
        return {};
    };
    if (!device::try_update_state(session.device.folder, take)) return std::nullopt;
    // `inner` is moved only here, after the update has read it.
    return Received{std::move(inner), std::nullopt, reply_counter};
}

std::optional<Received> check_incoming_envelope(RelaySession& session,
                                                const crypto::SignedEnvelope& envelope) {
    const auto open = [&] {
        return run_blocking(
            [&] { return open_envelope(session.device.keys, session.membership, envelope); });
    };
    auto inner = open();
    // The sender may know a newer device list when its head is ahead of ours or when we do not
    // know it at all. Only then is the list refreshed, and the envelope is opened again so that
    // the sender is judged by the new list.
    const bool may_know_more = inner ? inner->head.seq > session.membership.head.seq
                                     : inner.error() == OpenError::UnknownSender;
    if (may_know_more && refresh_members(session)) inner = open();

    account::StatusBoard& board = session.bridge.account.status;
    if (!inner) {
        if (inner.error() == OpenError::UnsupportedVersion) show_outdated(board);
        // A member sent it, so what is wrong with it is worth telling; nobody else is answered.
        if (const auto& reason = inner.error().reason; !reason.empty()) {
            log_line(
                "pelko-remote: dropped a message from another device that could not be read: {}",
                reason);
        }
        return std::nullopt;
    }
    // Comes before the delivery is recorded, so a message dropped here has not used up its
    // counter.
    if (!heads_agree(board, session.membership, inner->head)) return std::nullopt;
    return first_delivery(session, *std::move(inner));
}

// Nothing when the relay left out either time. Both times are in the relay's message, so this
// device's clock plays no part.
std::optional<std::chrono::milliseconds> queue_delay_of(const relay::server::Msg& message) {
    if (!message.queued_at || !message.server_now) return std::nullopt;
    constexpr uint64_t longest_ms = std::chrono::milliseconds(std::chrono::years(100)).count();
    // The `min` keeps the unsigned subtraction from wrapping: queued at 9,000 with the relay at
    // 4,000 gives 0, while 4,000 and 9,000 give 5,000 ms.
    const uint64_t waited_ms =
        *message.server_now - std::min(*message.queued_at, *message.server_now);
    // The cap keeps a huge value within the signed range of the duration.
    return std::chrono::milliseconds(std::min(waited_ms, longest_ms));
}

/// What each type of payload does. An answer that cannot be sent is not sent again: its sender asks
/// once more.
struct PayloadHandler {
    RelaySession& session;
    const Received& received;
    // Refers into `received`. The initialisers run in order of declaration, so this must stay
    // after `received` and before `from_phone`.
    const std::string& sender = received.from;
    const bool from_phone = is_phone(session, sender);

    void operator()(const payload::Hello& hello) const {
        record_peer_hello(session.bridge.account, sender, hello);
    }

    void operator()(const payload::HostUpdate& report) const {
        session.bridge.account.status.update([&](RemoteStatus& status) {
            auto* row = find_by(status.devices, sender, &wire::RemoteDevice::device_id);
            // A computer can change only its own row. A sender with no row in the status is passed
            // over.
            if (row && !from_phone) row->host_update = report.update;
        });
    }

    void operator()(const payload::ComputerChanged& change) const {
        // A computer may announce only its own change, not that of another machine.
        if (!from_phone && change.machine_id == sender)
            session.bridge.computer_changes.send(sender);
    }

    void operator()(const payload::Answer& answer) const {
        if (is_for_us(answer)) (void)handle_answer(session, received, answer);
    }

    void operator()(const payload::Undo& undo) const {
        if (is_for_us(undo)) (void)handle_undo(session, received, undo);
    }

    void operator()(const payload::Request& request) const {
        if (is_for_us(request)) (void)handle_request(session, received, request);
    }

    void operator()(const payload::PushSettings& settings) const {
        // A key that does not decode leaves the settings stored earlier as they were.
        if (!from_phone || !crypto::decode<crypto::SecretKey>(settings.notice_key)) return;
        (void)device::update_state(session.device.folder, [&](device::State& state) {
            device::PeerPushSettings& stored = state.push_settings[sender];
            stored.notice_key = settings.notice_key;
            stored.prefs = settings.prefs;
        });
    }

    void operator()(const payload::WatchThread& watch) const {
        if (!is_for_us(watch)) return;
        // The earlier watch goes first in any case, so a message with no session id, or an empty
        // one, simply ends it. A new watch also needs the sender to be among the session's peers.
        session.watched_threads.forget(sender);
        if (watch.session_id && !watch.session_id->empty() && session.peers.contains(sender)) {
            session.watched_threads.watch(sender, *watch.session_id, steady_now());
        }
    }

    // Takes the payload types without a handler above and does nothing with them, which lets the
    // visit compile for all of them.
    void operator()(const auto&) const {}

    bool is_for_us(const auto& addressed) const {
        return addressed.machine_id == session.machine.id;
    }
};

void handle_payload(RelaySession& session, Received received) {
    // Once this machine is off the device list it acts on nothing; its own messages are dropped as
    // well.
    const bool is_member = session.membership.members.contains(session.machine.id);
    if (!is_member || received.from == session.machine.id) return;
    // Only an answer or a request can be refused to its sender; nothing else is acted on.
    const bool is_told = std::holds_alternative<payload::Answer>(received.payload) ||
                         std::holds_alternative<payload::Request>(received.payload);
    if (received.holds_lone_surrogates && !is_told) return;
    if (!is_phone(session, received.from)) {
        // A computer's payload may complete a request that this side made. That is tried first,
        // and a match ends here without the check below or the handlers. Phones skip both steps.
        if (complete_computer_request(session, received)) return;
        if (auto refusal = check_computer_payload(session.deck_tokens, received)) {
            session.replies.send({received.from, *std::move(refusal)});
            return;
        }
    }
    std::visit(PayloadHandler{session, received}, received.payload);
}

}  // namespace

void receive_envelope(RelaySession& session, const relay::server::Msg& message) {
    if (auto received = check_incoming_envelope(session, {message.env, message.sig})) {
        // Filled in here because the delay comes from the relay's message and not from the
        // envelope.
        received->queue_delay = queue_delay_of(message);
        handle_payload(session, *std::move(received));
    }
}

// An error means a replay, and success without a value means that no reply counter is needed. Only
// a deck request addressed to this machine draws one.
Result<std::optional<uint64_t>> take_delivery(device::State& state, const crypto::Inner& inner,
                                              std::string_view own_id) {
    if (!state.replay.accept(inner.from, inner.counter)) return fail("replayed");
    const auto* request = std::get_if<payload::Request>(&inner.payload);
    const bool asks_for_deck = request && request->machine_id == own_id &&
                               std::holds_alternative<wire::request::Deck>(request->body);
    if (!asks_for_deck) return std::nullopt;
    // Counts up first and then returns: a stored 41 becomes 42, and 42 is the reply's counter.
    return ++state.send_counter;
}

}  // namespace pelko::bridge
