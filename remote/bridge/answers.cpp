/*
 * An answer first passes the check for phone tests and the look-up of recorded outcomes, and only
 * then reaches the core through apply_answer. The verdict becomes an acknowledgement, followed by
 * the current card where the verdict asks for it. An undo goes straight to the core and gets an
 * acknowledgement alone. Outcomes are kept in the device folder by sender and action id, which is
 * how a repeat is recognised.
 */
#include "remote/bridge/answers.h"

#include "base/json/lone_surrogates.h"
#include "core/replies/answers.h"
#include "core/replies/remote_cards.h"
#include "core/state/snapshot.h"
#include "remote/bridge/handled_actions.h"

namespace pelko::bridge {
namespace {

using wire::payload::Ack;

constexpr std::string_view phone_test_prefix = "pelko-phone-test-";

struct Verdict {
    bool applied = false;
    std::optional<std::string> note;
    std::optional<std::string> error_code;
    bool shows_card_again = false;
};

Verdict verdict_of(replies::RemoteAnswerStatus status, const Machine& machine) {
    using enum replies::RemoteAnswerStatus;
    switch (status) {
        case Applied:
            return {.applied = true};
        case NotFound:
            // The card is not sent again here, unlike with the refusals below: there is nothing
            // left to answer.
            return {.note = "Already answered on " + machine.name};
        case CardChanged:
            return {.note = std::string(replies::card_changed_refusal),
                    .error_code = "card_changed",
                    .shows_card_again = true};
        case Invalid:
            return {.note = "Pick an option first", .shows_card_again = true};
        case NotOffered:
            return {.note = std::string(replies::unfit_answer_refusal), .shows_card_again = true};
        case StrayNote:
            return {.note = std::string(replies::stray_note_refusal), .shows_card_again = true};
        case NoteNotSent:
            return {.note = std::string(replies::unsent_note_refusal), .shows_card_again = true};
        case AllowTakesNoNote:
            return {.note = std::string(replies::allow_note_refusal), .shows_card_again = true};
    }
    // A status without a case above would end up here, which is undefined behaviour, so a new one
    // needs its own case.
    std::unreachable();
}

Verdict apply_answer(RelaySession& session, const Received& received,
                     const wire::payload::Answer& sent) {
    if (received.is_stale()) return {.note = offline_refusal, .shows_card_again = true};
    if (received.holds_lone_surrogates) {
        return {.note = std::string(json::lone_surrogate_refusal), .shows_card_again = true};
    }
    const auto status =
        replies::core_remote_answer(session.bridge.core, sent.answer, sent.revision);
    const Verdict verdict = verdict_of(status, session.machine);
    // Only an applied answer is recorded. A refusal leaves no record, so a sender told to pick an
    // option first may use the same action id again and is judged afresh.
    if (verdict.applied && sent.action_id) {
        record_outcome(session.device.folder, received.from, *sent.action_id,
                       device::handled::Answer{.card_id = sent.answer.card_id, .applied = true});
    }
    return verdict;
}

std::optional<wire::Payload> card_refresh(const RelaySession& session, std::string_view card_id) {
    const SharedSnapshot snapshot = current_snapshot(session.bridge.core);
    const Card* found = find_by(snapshot->state.deck, card_id, &Card::id);
    if (!found) found = find_by(snapshot->state.skipped, card_id, &Card::id);
    if (!found) return std::nullopt;
    Card card = *found;
    // The snapshot is shared, so the revision is set on a copy. It is the fingerprint of the card
    // as sent, and an answer brings a revision back for the core to judge.
    card.revision = card_fingerprint(card);
    return wire::payload::DeckDelta{session.machine, {wire::CardAdded{std::move(card)}}};
}

std::vector<wire::Payload> respond_to(RelaySession& session, const Received& received,
                                      const wire::payload::Answer& sent) {
    const std::string& card_id = sent.answer.card_id;
    if (card_id.starts_with(phone_test_prefix) && !is_phone(session, received.from)) {
        return {
            Ack{.of = received.id, .card_id = card_id, .note = "Answer this test on your phone."}};
    }
    // Comes before the staleness check in apply_answer, so a repeat that arrives late still gets
    // the first outcome and not the offline refusal. An outcome of another kind under the same id
    // does not count, and the answer is then applied as new.
    if (sent.action_id) {
        const auto outcome = lookup_outcome(session.device.folder, received.from, *sent.action_id);
        if (const auto* done =
                outcome ? std::get_if<device::handled::Answer>(&*outcome) : nullptr) {
            return {Ack{received.id, done->card_id, done->applied, done->note}};
        }
    }

    const Verdict verdict = apply_answer(session, received, sent);
    std::vector<wire::Payload> response{
        Ack{received.id, card_id, verdict.applied, verdict.note, verdict.error_code}};
    if (verdict.shows_card_again) {
        // When the card is in neither the deck nor the skipped ones, the acknowledgement goes
        // alone.
        if (auto refresh = card_refresh(session, card_id)) response.push_back(*std::move(refresh));
    }
    return response;
}

}  // namespace

Result<void> handle_answer(RelaySession& session, const Received& received,
                           const wire::payload::Answer& answer) {
    TRY(send_to_device(session, received.from, respond_to(session, received, answer)));
    return {};
}

Result<void> handle_undo(RelaySession& session, const Received& received,
                         const wire::payload::Undo& undo) {
    Ack ack{.of = received.id, .card_id = undo.card_id};
    // No record is kept of an undo, so a repeated one is put to the core again and acknowledged
    // with what it says then.
    ack.applied = replies::core_remote_undo(session.bridge.core, undo.card_id);
    if (!ack.applied) ack.note = "Too late to undo";
    TRY(send_to_device(session, received.from, {std::move(ack)}));
    return {};
}

}  // namespace pelko::bridge
