/*
 * Runs reading jobs in tasks of their own. A job checks its entry and marks the card as being
 * read, calls the helper without the lock, then checks again before the outcome touches the card.
 * The job number tells which job may act on an entry, and `reading_now` keeps two from reading one
 * card at once. A failure is retried after a delay, left waiting for a route or ended. A success
 * may set off the cards that wait.
 */
#include "core/readings/worker.h"

#include "base/log.h"
#include "base/utility.h"
#include "core/deck/cards.h"
#include "core/deck/finished_cards.h"
#include "core/messages/prose.h"
#include "core/readings/no_summary.h"
#include "core/state/chat_filter.h"
#include "core/store/cards.h"

namespace pelko::readings {
namespace {

using deck::ReadingPass;
using Status = HelpingEntry::Status;

void give_up(Core& core, CoreState& state, const std::string& card_id) {
    forget_reading(state, card_id);
    // Without this the card would go on showing a summary in progress that no job is working on.
    set_summarising(state.store, card_id, false);
    publish_core_change(core, state);
}

/// A copy of the job's entry, if the job is to go ahead.
std::optional<HelpingEntry> begin_job(Core& core, const HelpingJob& job) {
    auto state = core.lock();
    auto* entry = entry_of(state, job);
    if (!entry || core.closing) return std::nullopt;
    if (!is_wanted(state, job.card_id, *entry)) {
        give_up(core, state, job.card_id);
        return std::nullopt;
    }
    // The entry stays, so that `rearm_card_reading` can take it up if an undo lists the card
    // again.
    if (!listed_card(state->store, job.card_id)) return std::nullopt;
    // Another job is reading this card. This one leaves, and `end_job` of the other starts it
    // again if its number is still current.
    if (!state->readings->reading_now.insert(job.card_id).second) return std::nullopt;
    // Counted after all checks, so a job that is turned away uses up no attempt.
    ++entry->attempts;
    // A copy, because the entry can change or vanish while the helper runs without the lock.
    return *entry;
}

/// The job's entry, if the outcome is to go on the card.
HelpingEntry* end_job(Core& core, CoreState& state, const HelpingJob& job) {
    // Comes before every return below. A card left in the set would turn away each later job in
    // `begin_job`.
    state.readings->reading_now.erase(job.card_id);
    auto* entry = lookup(state.readings->entries, job.card_id);
    if (!entry) return nullptr;
    // If job 4 is running when job 5 is queued, job 5 stops at `reading_now`. Job 4 then ends
    // here, drops its own outcome and starts job 5.
    if (entry->job != job.number) {
        // The newer job may have found this one in its way.
        spawn_helping_task(core, {job.card_id, entry->job});
        return nullptr;
    }
    // The card may have gone, or may stand for another message by now. The digest shows the
    // latter, and a reading of the old text must not go on it.
    const auto* record = lookup(state.cards.records, job.card_id);
    if (!find_card(state.store, job.card_id) || !record ||
        record->digest != messages::short_text_hash(entry->message)) {
        give_up(core, state, job.card_id);
        return nullptr;
    }
    // An answered card keeps the buttons that the user saw, or "Done" could turn into a go-ahead.
    // Should the answer be undone, the job runs again.
    if (!listed_card(state.store, job.card_id)) {
        entry->status = Status::Waiting;
        return nullptr;
    }
    return entry;
}

void accept_reading(CoreState& state, const std::string& card_id, HelpingEntry entry,
                    const ReadMessage& read) {
    // This removes the entry from the map, which is why `entry` is taken by value: its message and
    // agent are still needed below.
    forget_reading(state, card_id);
    record_reading_outcome(state, card_id, entry.message, entry.agent, read, entry.pass);

    // `at` and the dereference below rely on `end_job` having found both the record and the card
    // under this same lock.
    auto& record = state.cards.records.at(card_id);
    record.reading = read.reading;
    record.applied.reset();
    auto card = deck::card_with_record(*find_card(state.store, card_id), record, entry.message);
    card.summarising.reset();
    deck::update_card(state.store, std::move(card));
}

/// The card has a reading already, so nothing of this shows.
void fail_reread(Core& core, CoreState& state, const HelpingJob& job, HelpingEntry& entry,
                 const ReadFailure& failure) {
    record_failed_reread(state, job.card_id, entry.message, failure);
    const auto setback = failure.setback();
    // Empty when there is no further try. A stale sign-in is the one setback retried by time here;
    // a missing route keeps the entry waiting, and anything else ends the reread.
    const auto delay = helper_retry_delay(core.config, entry.attempts, job.card_id);
    if (setback == Setback::AwaitsRoute) {
        entry.status = Status::Waiting;
    } else if (setback == Setback::StaleAuth && delay) {
        spawn_helping_task(core, job, *delay);
    } else {
        // `entry` refers into the map, so it must not be used after this.
        forget_reading(state, job.card_id);
    }
}

void settle_failure(Core& core, CoreState& state, const HelpingJob& job, HelpingEntry& entry,
                    const ReadFailure& failure, const HelperSurvey& survey) {
    if (entry.pass == ReadingPass::Again) {
        fail_reread(core, state, job, entry, failure);
    } else if (const auto delay =
                   no_summary_reason(core, state, job.card_id, entry, failure, survey)) {
        spawn_helping_task(core, job, *delay);
    }
    publish_core_change(core, state);
}

bool any_waits_for_route(const CoreState& state) {
    return contains(state.readings->entries | std::views::values, Status::Waiting,
                    &HelpingEntry::status);
}

void helping_worker(Core& core, const HelpingJob& job) {
    const auto begun = begin_job(core, job);
    if (!begun) return;
    log_line("pelko: helper: card {} attempt {}", job.card_id, begun->attempts);
    const auto read =
        read_last_message(core, {job.card_id, begun->message, begun->agent, begun->reject_empty});
    // Needed just to explain a failure. It has to come before the lock below, because
    // `survey_helpers` takes that lock itself.
    const auto survey = read ? HelperSurvey() : survey_helpers(core);

    auto state = core.lock();
    // Looked up anew, since the entry that `begin_job` saw may have been replaced or removed
    // meanwhile.
    auto* entry = end_job(core, state, job);
    if (!entry) return;
    if (!read) return settle_failure(core, state, job, *entry, read.error(), survey);

    accept_reading(state, job.card_id, std::move(*entry), *read);
    publish_core_change(core, state);
    // With `uncorrected` set, the latest helper call failed, so it is no sign that an agent
    // answers again.
    if (read->uncorrected || !any_waits_for_route(state)) return;
    // `read_waiting_cards` takes the lock itself.
    state.unlock();
    read_waiting_cards(core, "an agent answered again");
}

/// False when the job is over without a run.
bool prepare_first_job(Core& core, const HelpingJob& job) {
    const auto survey = survey_helpers(core);
    auto state = core.lock();
    auto* entry = entry_of(state, job);
    if (!entry) return false;
    // Settles a certain failure at once, without running a helper or counting an attempt.
    if (const auto failure = foreseen_failure(survey, entry->agent)) {
        settle_failure(core, state, job, *entry, *failure, survey);
        return false;
    }
    // Cards in `reading_card_ids` are still held back, so a mark for a summary in progress would
    // not be seen on them.
    const bool is_shown = !state->store.reading_card_ids.contains(job.card_id);
    if (is_shown && entry->reject_empty && entry->pass == ReadingPass::First) {
        set_summarising(state->store, job.card_id, true);
        publish_core_change(core, state);
    }
    return true;
}

std::vector<HelpingJob> queue_waiting_cards(Core& core, CoreState& state) {
    deck::prune_card_readings(state);
    std::vector<const Card*> cards;
    for (const auto& [card_id, entry] : state.readings->entries) {
        // The running job will settle this entry; queuing another would make its outcome stale.
        if (state.readings->reading_now.contains(card_id)) continue;
        const Card* card = listed_card(state.store, card_id);
        if (card && card_filtered(core, state, *card)) cards.push_back(card);
    }
    // Newest first, which is also the order in which the jobs run.
    std::ranges::sort(cards, std::greater(), &Card::created_at);

    std::vector<HelpingJob> jobs;
    for (const Card* card : cards) {
        auto& entry = state.readings->entries.at(card->id);
        // A parked entry keeps its count, so its extra try does not bring back a full round of
        // retries.
        if (entry.status == Status::Waiting) entry.attempts = 0;
        jobs.push_back(queue_job(state, card->id, entry));
    }
    return jobs;
}

}  // namespace

void spawn_helping_task(Core& core, HelpingJob job, Duration delay) {
    // `due` is fixed when the task is spawned, so a late start of the task does not lengthen the
    // delay.
    core.tasks.spawn("reading", [&core, job = std::move(job), due = steady_now() + delay] {
        sleep_until(due);
        helping_worker(core, job);
    });
}

void spawn_first_helping_task(Core& core, HelpingJob job) {
    core.tasks.spawn("reading", [&core, job = std::move(job)] {
        // Retries skip this preparation and go straight to `helping_worker`.
        if (prepare_first_job(core, job)) helping_worker(core, job);
    });
}

void read_waiting_cards(Core& core, std::string_view reason) {
    if (!core.config.helper || core.closing) return;
    // The lock is a temporary that ends with this statement, so the log line and the spawn below
    // run without it.
    auto jobs = queue_waiting_cards(core, core.lock());
    if (jobs.empty()) return;
    log_line("pelko: helper: reading {} waiting card(s) now ({})", jobs.size(), reason);
    core.tasks.spawn("waiting readings", [&core, jobs = std::move(jobs)] {
        // One after another in a single task. Each job checks its entry again when its turn comes,
        // so a card answered in the meantime is passed over.
        for (const auto& job : jobs) helping_worker(core, job);
    });
}

}  // namespace pelko::readings
