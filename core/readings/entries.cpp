/*
 * Keeps the books on card readings that are waiting or under way, and on what becomes of them.
 * request_reading makes the entry of a card, queue_job gives it a number, and entry_of later
 * matches a job to its entry by that number. Beside this, a card can be held back until its
 * reading comes, with a timer as the limit. Attempts to read a message again are counted in
 * separate records, tied to the digest of the message. The functions that take the state expect
 * the caller to hold its lock.
 */
#include "core/readings/entries.h"

#include "base/log.h"
#include "base/utility.h"
#include "core/messages/markdown.h"
#include "core/messages/prose.h"
#include "core/readings/fit.h"
#include "core/store/cards.h"

namespace pelko::readings {
namespace {

using deck::ReadingPass;

// Outlasts the helper's own limit by a second, so that a reading which uses all its time can still
// arrive before the card is shown.
constexpr Duration hold_limit = helper_time_limit + 1s;
constexpr std::uint32_t most_failed_rereads = 2;

void held_card_timeout(Core& core, const std::string& card_id) {
    auto state = core.lock();
    // If the card was released in the meantime, there is nothing left to do.
    if (!erase_id(state->store.reading_card_ids, card_id)) return;
    state->readings->hold_timers.erase(card_id);
    const auto* entry = lookup(state->readings->entries, card_id);
    // The entry stays, so the reading may still come. Until then the card is marked as being
    // summarised, but only if an empty reading would be refused.
    set_summarising(state->store, card_id, entry && entry->reject_empty);
    log_line("pelko: helper: card {} shown before its reading (held too long)", card_id);
    publish_core_change(core, state);
}

/// The attempts count on for as long as the message is the same.
PersistedReread& books_for(CoreState& state, const std::string& card_id, std::string_view message) {
    auto& books = state.cards.rereads[card_id];
    auto digest = messages::short_text_hash(message);
    // A new message starts from zero attempts.
    if (books.digest != digest) books = {.digest = std::move(digest)};
    return books;
}

void set_owed(PersistedReread& books, bool is_owed) {
    books.owed = is_owed;
    books.spent = !is_owed;
}

/// Only a failure that says something about the message itself uses up an attempt.
void record_setback(PersistedReread& books, Setback setback, ReadingPass pass) {
    if (setback != Setback::Other) return set_owed(books, true);
    // The first reading does not count as an attempt. The upper bound keeps the counter from
    // wrapping round to zero, which would allow attempts anew.
    if (pass == ReadingPass::Again && books.attempts < UINT32_MAX) ++books.attempts;
    // With a limit of 2, a failed first reading leaves 0 attempts and a reread is owed. A failed
    // reread makes it 1 and one more is owed; the next makes it 2 and the message is spent.
    set_owed(books, books.attempts < most_failed_rereads);
}

}  // namespace

HelpingEntry& request_reading(CoreState& state, const std::string& card_id,
                              std::string_view message, AgentKind agent, ReadingPass pass) {
    const auto* books = lookup(state.cards.rereads, card_id);
    if (books && books->digest != messages::short_text_hash(message))
        state.cards.rereads.erase(card_id);
    // Replaces the whole entry, so a job that was queued for the earlier one no longer matches and
    // entry_of returns null for it.
    return state.readings->entries[card_id] = {
               .message = std::string(message),
               .agent = agent,
               .pass = pass,
               .reject_empty = !messages::is_plain_message(message)};
}

HelpingJob queue_job(CoreState& state, const std::string& card_id, HelpingEntry& entry) {
    // Numbers only go up, so queuing a card again makes its earlier job out of date.
    entry.job = ++state.readings->last_job;
    entry.status = HelpingEntry::Status::Queued;
    return {card_id, entry.job};
}

HelpingEntry* entry_of(CoreState& state, const HelpingJob& job) {
    auto* entry = lookup(state.readings->entries, job.card_id);
    return entry && entry->job == job.number ? entry : nullptr;
}

bool is_wanted(const CoreState& state, std::string_view card_id, const HelpingEntry& entry) {
    const Card* card = find_card(state.store, card_id);
    return card && deck::reading_job_wanted(state.cards, *card, entry.message, entry.pass);
}

void forget_reading(CoreState& state, std::string_view card_id) {
    release_card(state, card_id);
    erase_id(state.readings->entries, card_id);
}

void forget_unwanted_readings(CoreState& state) {
    std::erase_if(state.readings->entries, [&](const auto& waiting) {
        const auto& [card_id, entry] = waiting;
        if (is_wanted(state, card_id, entry)) return false;
        // Safe inside the loop, as it touches the timers and the held ids but not the entries
        // being walked.
        release_card(state, card_id);
        return true;
    });
}

void hold_card(Core& core, CoreState& state, const std::string& card_id) {
    // A card that is already held keeps its first timer, so repeated calls do not extend the wait.
    if (!state.store.reading_card_ids.insert(card_id).second) return;
    state.readings->hold_timers[card_id] =
        core.tasks.spawn("held card", [&core, card_id, due = steady_now() + hold_limit] {
            sleep_until(due);
            held_card_timeout(core, card_id);
        });
}

void release_card(CoreState& state, std::string_view card_id) {
    auto& timers = state.readings->hold_timers;
    if (const auto* timer = lookup(timers, card_id)) timer->cancel();
    erase_id(timers, card_id);
    erase_id(state.store.reading_card_ids, card_id);
}

void set_summarising(Store& store, std::string_view card_id, bool is_summarising) {
    if (Card* card = find_card(store, card_id)) {
        // The flag is either true or absent, never false.
        card->summarising = is_summarising ? std::optional(true) : std::nullopt;
    }
}

std::optional<AgentKind> author_of(const Store& store, const Card& card) {
    const auto* record = card.session_id ? store.sessions.find(*card.session_id) : nullptr;
    // The agent recorded for the chat goes before the one on the card, which may be absent.
    return record ? record->session.agent : card.agent;
}

void record_reading_outcome(CoreState& state, const std::string& card_id, std::string_view message,
                            AgentKind agent, const ReadMessage& read, ReadingPass pass) {
    if (read.uncorrected) {
        record_setback(books_for(state, card_id, message), *read.uncorrected, pass);
        if (read.uncorrected == Setback::AwaitsRoute) {
            // The books were written for this same message just above, so the request leaves them
            // in place.
            request_reading(state, card_id, message, agent, ReadingPass::Again);
        }
    } else if (pass == ReadingPass::Again || needs_without_answer(read.reading, message)) {
        // Rereading is over for this message, but the record stays so that it is known to be
        // spent. A clean first reading needs no record and erases it below.
        set_owed(books_for(state, card_id, message), false);
    } else {
        state.cards.rereads.erase(card_id);
    }
}

void record_failed_reread(CoreState& state, const std::string& card_id, std::string_view message,
                          const ReadFailure& failure) {
    auto& books = books_for(state, card_id, message);
    // A bad answer ends the rereads at once, whatever the count. Other failures go by their
    // setback.
    if (failure.is_bad_answer()) return set_owed(books, false);
    record_setback(books, failure.setback(), ReadingPass::Again);
}

}  // namespace pelko::readings
