/*
 * Brings the phones from the deck they last got to the current one. `push_deck` compares the
 * newest state with `pushed`, then puts the push off, sends deltas or sends a whole snapshot.
 * Between pushes, `behind` remembers who is owed a snapshot and `flush` when a push is due.
 * `pushed` is empty while a push runs, so one that fails or is cut short is followed by a whole
 * deck.
 */
#include "remote/bridge/deck_push.h"

#include "core/state/snapshot.h"
#include "remote/bridge/deck_budget.h"
#include "remote/bridge/envelope_batch.h"

namespace pelko::bridge {
namespace {

using wire::payload::DeckDelta;

Result<Rejections> push_delta(RelaySession& session, DeckDelta delta, const Audience& audience) {
    const Rejections rejections = TRY(push_payload(session, std::move(delta), audience));
    log_rejections("an update", rejections);
    return rejections;
}

/// Gives the cards that the snapshot had room for, as it had them.
Result<std::vector<Card>> push_snapshot(RelaySession& session, const Deck& deck,
                                        const IdSet* only) {
    wire::Payload payload = run_blocking([&] { return build_phone_deck(deck).deck; });
    const Rejections rejections =
        TRY(push_payload(session, payload, {.only = only, .chats = deck.sessions}));
    log_rejections("the deck", rejections);
    for (const auto& rejection : rejections) session.deck.behind.insert(rejection.recipient);
    return std::move(std::get<Deck>(payload).deck);
}

/// Starts all phones afresh, and takes back their notices of cards that have gone meanwhile.
Result<Deck> push_whole_deck(RelaySession& session, Deck deck) {
    session.deck.behind.clear();
    // The cards as sent become the baseline, so a later diff brings those that were shortened or
    // left out as changes.
    deck.deck = TRY(push_snapshot(session, deck, nullptr));
    for (std::string& card_id : session.notices.notified_cards_off_deck(deck.deck)) {
        TRY(push_delta(session, {deck.machine, {wire::CardRemoved{std::move(card_id)}}}, {}));
    }
    return deck;
}

Result<Deck> push_changes(RelaySession& session, const Deck& before, Deck deck,
                          DeckChanges changes) {
    // An early return loses this set, but `pushed` is empty by then, so the next push goes to all
    // phones anyway.
    IdSet owed_snapshot = std::exchange(session.deck.behind, {});
    for (DeckChanges& batch : split_deck_changes(std::move(changes), session.notices)) {
        const IdSet* live = is_interesting(before, batch) ? nullptr : &session.peers;
        DeckDelta delta{deck.machine, std::move(batch)};
        if (!run_blocking([&] { return fit_deck_delta(delta); })) {
            // The snapshot goes to all phones and stands in for the batches already sent, so the
            // owed ones need none of their own.
            return push_whole_deck(session, std::move(deck));
        }
        const Rejections rejections =
            TRY(push_delta(session, std::move(delta), {.live = live, .chats = deck.sessions}));
        // A phone whose delta was too large gets a snapshot within this push; one rejected for
        // another reason waits in `behind` for the next.
        for (const auto& rejection : rejections) {
            (is_too_large(rejection) ? owed_snapshot : session.deck.behind)
                .insert(rejection.recipient);
        }
    }
    if (finished_refs_differ(before, deck)) {
        owed_snapshot.insert(session.peers.begin(), session.peers.end());
    }
    if (!owed_snapshot.empty()) TRY(push_snapshot(session, deck, &owed_snapshot));
    return deck;
}

}  // namespace

// Moves the time only to an earlier one: set for 10 s, a call with 12 s changes nothing and one
// with 5 s makes it 5 s. The signal makes a waiter look at the time again.
void Deadline::set_no_later_than(Instant time) {
    time_ = std::min(time, time_.value_or(time));
    moved_.raise();
}

void Deadline::wait() {
    // `clear` raises no signal, so a waiter may wake at a time that was called off; it then finds
    // none set and waits on.
    while (!time_ || steady_now() < *time_) {
        if (time_) {
            with_timeout(*time_ - steady_now(), [&] { moved_.wait(); });
        } else {
            moved_.wait();
        }
    }
    clear();
}

Result<void> push_deck(RelaySession& session, Urgency urgency) {
    DeckPush& push = session.deck;
    const auto put_off = [&] {
        push.flush.set_no_later_than(steady_now() + session.bridge.timings.quiet_delay);
    };
    Deck deck;
    DeckChanges changes;
    run_blocking([&] {
        deck = deck_of(newest_snapshot(session.bridge.core)->state, session.machine);
        if (push.pushed) changes = diff_decks(*push.pushed, deck);
    });
    // The order matters: there are changes only if `pushed` is set, so the later checks may
    // dereference it. `pushed` stays as it is, so the next diff still holds what was put off.
    if (urgency == Urgency::MayWait && !changes.empty() &&
        !finished_refs_differ(*push.pushed, deck) &&
        only_last_active_changed(*push.pushed, changes)) {
        put_off();
        return {};
    }

    push.flush.clear();
    const auto before = std::exchange(push.pushed, std::nullopt);
    auto sent = before ? push_changes(session, *before, std::move(deck), std::move(changes))
                       : push_whole_deck(session, std::move(deck));
    if (!sent) put_off();
    push.pushed = TRY(std::move(sent));
    return {};
}

// The deadline is already due, so the waiting task pushes as soon as it gets the turn. Even
// without changes, `push_changes` then sends the snapshot to those in `behind`.
void welcome_member(RelaySession& session, std::string device_id) {
    session.deck.behind.insert(std::move(device_id));
    session.deck.flush.set_no_later_than(steady_now());
}

}  // namespace pelko::bridge
