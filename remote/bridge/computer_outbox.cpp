/*
 * Sends requests to the account's other computers and matches what comes back to them.
 * send_computer_request checks the request, seals it and files its promise under the computer and
 * the message id; complete_computer_request takes that entry out again, judges the reply or
 * acknowledgement and fulfils the promise. Actions also need a proof, the id of a recent deck
 * reply from the same computer, which judge_reply stores and seal_and_send attaches.
 */
#include "remote/bridge/computer_outbox.h"

#include "base/clock.h"
#include "base/json/codec.h"
#include "base/json/value.h"
#include "base/runtime.h"
#include "base/utility.h"
#include "base/variants.h"
#include "remote/bridge/session.h"

namespace pelko::bridge {
namespace {

namespace payload = wire::payload;
namespace request = wire::request;
using namespace computer_texts;

constexpr auto deck_reply_lifetime = 90s;
constexpr const char* undelivered = "Could not deliver the request to that computer.";
constexpr const char* request_failed = "The request failed.";
constexpr const char* card_changed = "That card changed. Check the latest deck.";

bool is_member_computer(const RelaySession& session, const std::string& id) {
    const auto* member = lookup(session.membership.members, id);
    // This computer is a member too, so it is ruled out by its id, and phones by their kind.
    return member && member->kind == wire::DeviceKind::Machine && id != session.machine.id;
}

ComputerOutbox::Awaited awaiting(const wire::Payload& sent, Promise<ComputerOutcome> reply) {
    if (const auto* asked = std::get_if<payload::Request>(&sent)) {
        // A preview is answered with a thread page, so its expected kind differs from its own
        // name. For other requests the result must bear the name of the request.
        const bool is_preview = std::holds_alternative<request::ThreadPreview>(asked->body);
        // These three results carry an ok flag, which judge_reply insists on.
        const bool must_apply =
            holds_any<request::SendMessage, request::FollowUp, request::StopSession>(asked->body);
        std::string kind(is_preview ? "thread_page" : json::name_of(asked->body));
        const bool is_deck = std::holds_alternative<request::Deck>(asked->body);
        return {std::move(reply),
                ComputerOutbox::AwaitedReply{std::move(kind), is_deck, must_apply}};
    }
    if (const auto* answer = std::get_if<payload::Answer>(&sent)) {
        return {std::move(reply), ComputerOutbox::AwaitedAck{answer->answer.card_id}};
    }
    return {std::move(reply), ComputerOutbox::AwaitedAck{std::get<payload::Undo>(sent).card_id}};
}

/// The id by which the answer to it names what it answers: a request's own, or the envelope's.
std::optional<std::string> answered_as(const wire::Payload& sent,
                                       const crypto::SignedEnvelope& envelope) {
    if (const auto* asked = std::get_if<payload::Request>(&sent)) return asked->id;
    // An answer or undo is acknowledged by the id in the envelope's header, which exists only
    // after sealing. That is why this is asked of the sealed envelope.
    const auto header = json::parse(envelope.env);
    if (!header) return std::nullopt;
    return (*header)["id"].copy_string();
}

Result<void> seal_and_send(RelaySession& session, ComputerRequest& request) {
    const std::string& to = request.device_id;
    if (request.is_action) {
        const auto proof = session.computer_outbox.deck_reply(to);
        if (!proof) return fail(refresh_the_deck);
        // The inner payload is wrapped together with the proof. It is unwrapped again below,
        // because the reply is matched to the inner message and not to the wrapper.
        auto action = std::make_shared<const wire::Payload>(std::move(request.payload));
        request.payload = payload::ComputerAction{*proof, action};
    }
    auto sealed = TRY(run_blocking([&] {
        return seal_payload_to_peers(session.device, session.membership, {to}, request.payload);
    }));
    // One recipient should give one envelope. None means that the computer can no longer be sealed
    // to.
    if (sealed.size() != 1) return fail(computer_gone);

    const wire::Payload& sent = request.is_action
                                    ? *std::get<payload::ComputerAction>(request.payload).action
                                    : request.payload;
    const auto of = answered_as(sent, sealed.front().envelope);
    if (!of || of->empty()) return fail("Invalid message id");
    // From here the promise belongs to the entry. Every failure above returns with it still in the
    // request, so that the caller can refuse; a failure below has to fulfil it here.
    ComputerOutbox::Awaited entry = awaiting(sent, std::move(request.reply));

    const auto report = send_envelopes(session.connection, session.device, {}, std::move(sealed));
    if (!report || !report->rejections.empty()) {
        if (report) log_rejections("a request", report->rejections);
        entry.reply.fulfil(fail(undelivered));
        // Counts as success for the caller, since the requester has already been told.
        return {};
    }
    session.computer_outbox.await(to, *of, std::move(entry));
    return {};
}

ComputerOutcome judge_reply(RelaySession& session, const std::string& from,
                            const ComputerOutbox::AwaitedReply& expected,
                            const payload::Reply& reply) {
    if (!reply.ok) return fail(reply.error.value_or(request_failed));
    if (!reply.result) return fail(unconfirmed);
    const wire::RpcResult& result = *reply.result;
    if (const auto* deck = std::get_if<wire::result::Deck>(&result)) {
        // Checked before the proof is touched, so a deck that names another machine changes
        // nothing.
        if (deck->machine.id != from) return fail(computer_gone);
        if (expected.is_deck) {
            // The old proof goes with each deck that was asked for, even when no new one follows.
            // If the other computer does not allow desktop control, later actions are refused with
            // the request to refresh the deck.
            session.computer_outbox.drop_deck_reply(from);
            if (deck->desktop_control && !reply.id.empty()) {
                session.computer_outbox.hold_deck_reply(from, reply.id);
            }
        }
    }
    // Comes after the deck handling, which for a deck nobody asked for only checks the machine.
    // Such a deck fails here.
    if (json::name_of(result) != expected.kind) return fail(unconfirmed);
    // Results without an ok flag count as applied.
    const bool applied =
        std::visit(Overloaded{[](const wire::result::SendMessage& sent) { return sent.ok; },
                              [](const wire::result::FollowUp& queued) { return queued.ok; },
                              [](const wire::result::StopSession& stopped) { return stopped.ok; },
                              [](const auto&) { return true; }},
                   result);
    if (expected.must_apply && !applied) return fail(unconfirmed);
    return result;
}

ComputerOutcome judge_ack(const ComputerOutbox::AwaitedAck& expected, const payload::Ack& ack) {
    // An acknowledgement of another card proves nothing about this one, even if it says applied.
    if (ack.card_id != expected.card_id) return fail(unconfirmed);
    if (!ack.applied) return fail(ack.note.value_or(card_changed));
    // Success without a result, as an acknowledgement brings none.
    return std::nullopt;
}

}  // namespace

size_t ComputerOutbox::prune() {
    // Entries whose requester has stopped waiting are dropped here, so they do not count towards
    // the limit.
    std::erase_if(awaited_, [](const auto& entry) { return !entry.second.reply.is_awaited(); });
    return awaited_.size();
}

void ComputerOutbox::await(const std::string& computer, std::string of, Awaited awaited) {
    // The computer is part of the key, so a reply from one computer cannot complete what was asked
    // of another.
    awaited_.insert_or_assign({computer, std::move(of)}, std::move(awaited));
}

std::optional<ComputerOutbox::Awaited> ComputerOutbox::take(const std::string& computer,
                                                            const std::string& of) {
    const auto found = awaited_.find({computer, of});
    if (found == awaited_.end()) return std::nullopt;
    Awaited awaited = std::move(found->second);
    // An entry is used up by the first message that matches. A second reply with the same id finds
    // nothing, and complete_computer_request returns false for it.
    awaited_.erase(found);
    return awaited;
}

std::optional<std::string> ComputerOutbox::deck_reply(const std::string& computer) const {
    const Proof* proof = lookup(deck_replies_, computer);
    // A deck reply received 89 seconds ago still serves as proof; at 90 seconds it no longer does,
    // and the action is refused until the deck is read again.
    if (!proof || steady_now() - proof->received_at >= deck_reply_lifetime) return std::nullopt;
    return proof->reply_id;
}

void ComputerOutbox::hold_deck_reply(const std::string& computer, std::string reply_id) {
    deck_replies_.insert_or_assign(computer, Proof{std::move(reply_id), steady_now()});
}

void send_computer_request(RelaySession& session, ComputerRequest request) {
    const auto refuse = [&](std::string sentence) {
        request.reply.fulfil(fail(std::move(sentence)));
    };
    if (!request.reply.is_awaited()) return;
    // The deadline is checked here, when the request's turn comes, so one that waited past send_by
    // is never sent. It gets the same sentence as one over the limit.
    if (session.computer_outbox.prune() >= ComputerOutbox::most_awaited ||
        steady_now() > request.send_by) {
        return refuse(too_many_requests);
    }
    // The account may have changed since the request was made, so it is compared with the one this
    // session serves.
    if (!is_member_computer(session, request.device_id) ||
        request.account_id != session.member.account) {
        return refuse(computer_gone);
    }
    if (const auto reachable =
            computer_for_request(session.bridge, request.account_id, request.device_id);
        !reachable) {
        return refuse(reachable.error().message);
    }
    if (const auto sent = seal_and_send(session, request); !sent) {
        // The promise is still ours when sealing failed before anything went out.
        if (request.reply.is_awaited()) refuse(sent.error().message);
    }
}

bool complete_computer_request(RelaySession& session, const Received& received) {
    const std::string& from = received.from;
    const auto* reply = std::get_if<payload::Reply>(&received.payload);
    const auto* ack = std::get_if<payload::Ack>(&received.payload);
    // False tells the caller that the message was not for the outbox.
    if (!reply && !ack) return false;
    auto awaited = session.computer_outbox.take(from, reply ? reply->of : ack->of);
    if (!awaited) return false;
    // Only a reply to a read that is still awaited may change the proof held for that computer.
    if (!awaited->reply.is_awaited()) return true;

    ComputerOutcome outcome =
        std::visit(Overloaded{[&](const ComputerOutbox::AwaitedReply& expected) -> ComputerOutcome {
                                  // The entry is gone by now, so a message of the wrong sort ends
                                  // the request as unconfirmed instead of leaving it open.
                                  if (!reply) return fail(unconfirmed);
                                  return judge_reply(session, from, expected, *reply);
                              },
                              [&](const ComputerOutbox::AwaitedAck& expected) -> ComputerOutcome {
                                  if (!ack) return fail(unconfirmed);
                                  return judge_ack(expected, *ack);
                              }},
                   awaited->expected);
    awaited->reply.fulfil(std::move(outcome));
    return true;
}

}  // namespace pelko::bridge
