/*
 * Decides what becomes of a finished run that an agent scheduled by itself, posts its card where
 * one is due, and keeps the run history. A final message is first compared with the previous one
 * by fingerprint. If it is new and the helper may read it, a background task reads it without the
 * lock and then takes the lock to apply the result; otherwise the result is applied at once. Both
 * ways end in apply_run_reading, which weighs the reading against the user's choice for the
 * routine, records a run line and writes the history to disk.
 */
#include "core/routines/found_runs.h"

#include "base/data_file.h"
#include "base/json/codec.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/deck/cards.h"
#include "core/deck/finished_cards.h"
#include "core/deck/rereads.h"
#include "core/deck/turn_card.h"
#include "core/messages/digest.h"
#include "core/messages/gist.h"
#include "core/readings/answer_cache.h"
#include "core/readings/card_fields.h"
#include "core/readings/entries.h"
#include "core/readings/read_message.h"
#include "core/readings/routes.h"
#include "core/routines/state.h"
#include "core/store/cards.h"
#include "core/store/sessions.h"

namespace pelko::routines {
namespace {

constexpr size_t kept_run_lines = 20;
constexpr std::string_view same_as_last_run = "Same as the last run.";
constexpr std::string_view quiet_title = "Nothing needs you from this run.";
constexpr std::string_view antigravity_sentence =
    "Pelko can't reach Antigravity right now; answer it in Antigravity.";

// WorthReading and NeedsYou both give a full card, but NeedsYou is also announced. Quiet gives a
// card cut down to one headline.
enum class CardDue { None, WorthReading, NeedsYou, Quiet };

// The user's Never beats everything, even a reading that says the run needs them. Otherwise a
// quiet run matters in Auto alone: with nothing to tell, Auto gives None for a quiet run and a
// Quiet card for any other, while Always gives a full card for both.
CardDue decide(RoutineCardsMode mode, const std::optional<Reading>& reading, bool quiet_run) {
    if (mode == RoutineCardsMode::Never) return CardDue::None;
    // Without a reading nobody can say that the message is unimportant, so the card is posted
    // unless Auto meets a quiet run.
    if (!reading)
        return mode == RoutineCardsMode::Auto && quiet_run ? CardDue::None : CardDue::WorthReading;
    switch (reading->level) {
        case CardLevel::NeedsYou:
            return CardDue::NeedsYou;
        case CardLevel::WorthReading:
            return CardDue::WorthReading;
        case CardLevel::Nothing:
            if (mode == RoutineCardsMode::Always) return CardDue::WorthReading;
            return quiet_run ? CardDue::None : CardDue::Quiet;
    }
    std::unreachable();
}

RoutineCardsMode mode_of(const CoreState& state, std::string_view key) {
    const auto& modes = state.store.settings.routine_cards;
    const auto found = modes.find(std::string(key));
    return found == modes.end() ? RoutineCardsMode::Auto : found->second;
}

// The headline moves to the body, since the title is taken by the fixed sentence, and the answer
// choices go because "Done" is the one thing left to press.
void make_quiet(Card& card, const std::string& headline) {
    card.body = headline;
    card.title = quiet_title;
    card.primary = {.label = "Done"};
    deck::clear_answer_choices(card);
}

void add_antigravity_sentence(Card& card) {
    card.body = card.body ? *card.body + "\n\n" + std::string(antigravity_sentence)
                          : std::string(antigravity_sentence);
}

/// The run's card, made as that of any finished turn and then fitted to the reading.
void post_run_card(Core& core, CoreState& state, const FoundRun& run, std::string_view chat_id,
                   std::string_view message, const std::optional<std::string>& lead,
                   const std::optional<readings::ReadMessage>& read, bool is_antigravity,
                   CardDue due, const std::string& headline, Timestamp now) {
    const auto card_id = deck::post_session_card(state, chat_id, message, lead, now);
    const Card* posted = find_card(state.store, card_id);
    if (!posted) return;
    // Works on a copy, which goes back into the store through update_card once it is complete.
    Card card = *posted;
    const bool quiet = due == CardDue::Quiet;
    const auto subject = "A run of " + run.name + ".";
    // The reading's buttons come first, so that make_quiet can then overwrite the primary button
    // and clear the choices.
    if (read) readings::reading_card_buttons(card, read->reading, message);
    if (quiet) make_quiet(card, headline);
    if (is_antigravity || card.allow_note) card.pelko_note = subject;

    // The card's record has to agree with the card. A quiet card keeps its headline there and the
    // fields as applied, with no reading. A full card keeps the reading, if there was one, and
    // drops any applied fields.
    if (auto* record = lookup(state.cards.records, card_id)) {
        record->note = subject;
        if (quiet) {
            record->quiet = true;
            record->quiet_body = headline;
            record->reading.reset();
            record->applied = deck::card_applied_fields(card);
        } else {
            record->reading = read.transform([](const auto& got) { return got.reading; });
            record->applied.reset();
        }
    }
    // A card that takes no note cannot be answered from here, so it is marked done. The
    // Antigravity sentence comes after the applied fields were taken, so it is not among what the
    // record holds.
    if (!card.allow_note) {
        deck::mark_card_done(card);
        if (is_antigravity && quiet) add_antigravity_sentence(card);
    }
    if (read && !quiet) {
        readings::record_reading_outcome(state, card_id, message, routine_key_agent(run.key),
                                         *read);
    }
    deck::update_card(state.store, std::move(card));
    if (auto* record = state.store.sessions.find(chat_id)) record->title = run.name;
    // Other cards are posted without being announced. The card is looked up again, because the
    // local copy was moved into the store.
    if (due == CardDue::NeedsYou) {
        if (const Card* stored = find_card(state.store, card_id))
            deck::announce_new_card(core, state, *stored);
    }
}

void record_run_line(CoreState& state, const FoundRun& run, RunLine line) {
    // The first run of a key creates its list. Lines go in at the front, so the newest comes first
    // and the resize drops the oldest: with 20 kept, a 21st pushes out the last.
    auto& lines = state.routines->history.runs[run.key];
    lines.insert(lines.begin(), std::move(line));
    if (lines.size() > kept_run_lines) lines.resize(kept_run_lines);
}

/// A run that was read. The count of readings under way goes down, whatever became of it.
void run_reading_job(Core& core, FoundRun run, std::string chat_id, std::string message,
                     std::optional<std::string> lead, bool is_antigravity) {
    const auto author = routine_key_agent(run.key);
    const auto subject = "run of " + run.key;
    std::optional<readings::ReadMessage> read;
    // With no route, or when the reading fails, "read" stays empty and the run is still applied,
    // judged as one without a reading.
    if (!readings::core_helper_routes(core, author).empty()) {
        auto outcome = readings::read_last_message(
            core, {.subject = subject, .message = message, .author = author});
        if (outcome) read = *std::move(outcome);
    }
    // Taken after the reading is done, so that the state is not locked while the helper works.
    auto state = core.lock();
    apply_run_reading(core, state, run, chat_id, message, lead, read, is_antigravity, wall_now());
    // Lowered under the same lock as the result is applied, and not below zero. The publish that
    // follows is needed because the one inside apply_run_reading still showed the old count.
    if (state->routines->helper_jobs > 0) --state->routines->helper_jobs;
    publish_core_change(core, state);
}

}  // namespace

AgentKind routine_key_agent(std::string_view key) {
    // A key without a colon is taken whole, since find then gives npos and substr runs to the end.
    // An unknown prefix counts as Claude.
    const auto prefix = key.substr(0, key.find(':'));
    if (prefix == "antigravity") return AgentKind::Antigravity;
    if (prefix == "codex") return AgentKind::Codex;
    return AgentKind::Claude;
}

void read_run_result(Core& core, CoreState& state, const FoundRun& run, std::string_view chat_id,
                     std::string_view message, const std::optional<std::string>& lead,
                     bool is_antigravity, Timestamp now) {
    // The message is trimmed first, so that a difference in surrounding blank space does not make
    // it a new message.
    const auto fingerprint = readings::stable_text_hash({"message", "", text::trim(message)});
    auto& last_messages = state.routines->history.last_message;
    const auto previous = last_messages.find(run.key);
    // Must be worked out before the new fingerprint is stored, or every run would look unchanged.
    const bool unchanged = previous != last_messages.end() && previous->second == fingerprint;
    last_messages[run.key] = fingerprint;
    set_session_state(state.store, chat_id, SessionState::Finished, now);

    // An unchanged message costs no helper call. It is given the level Nothing, so in Auto a
    // frequent routine gets no card, a less frequent one gets a quiet card, and Always still posts
    // a full one.
    if (unchanged) {
        const readings::ReadMessage same{
            .reading = {.level = CardLevel::Nothing, .headline = std::string(same_as_last_run)}};
        return apply_run_reading(core, state, run, chat_id, message, lead, same, is_antigravity,
                                 now);
    }
    if (mode_of(state, run.key) == RoutineCardsMode::Never || !core.config.helper) {
        return apply_run_reading(core, state, run, chat_id, message, lead, std::nullopt,
                                 is_antigravity, now);
    }
    // Written before the reading starts, so that the new fingerprint is on disk even if Pelko
    // closes while the helper works.
    write_helper_json(core, state);
    // Counted up here, under the caller's lock, and counted down at the end of run_reading_job. A
    // new way out of that job must keep the two in step.
    ++state.routines->helper_jobs;
    // The task outlives this call, so the views are copied into strings and the run is captured by
    // value.
    core.tasks.spawn("run reading", [&core, run, chat_id = std::string(chat_id),
                                     message = std::string(message), lead, is_antigravity] {
        run_reading_job(core, run, chat_id, message, lead, is_antigravity);
    });
}

void apply_run_reading(Core& core, CoreState& state, const FoundRun& run, std::string_view chat_id,
                       std::string_view message, const std::optional<std::string>& lead,
                       const std::optional<readings::ReadMessage>& read, bool is_antigravity,
                       Timestamp now) {
    const auto reading = read.transform([](const auto& got) { return got.reading; });
    // The mode is looked up now and not when the run ended, so a choice the user made while the
    // helper was reading already counts.
    const auto due = decide(mode_of(state, run.key), reading, run.frequent);
    const auto headline =
        reading ? reading->headline
                : messages::message_gist(messages::build_digest(message).text).headline;
    if (due != CardDue::None) {
        post_run_card(core, state, run, chat_id, message, lead, read, is_antigravity, due, headline,
                      now);
    }
    // Recorded even when no card is posted, so the history also shows the runs that stayed silent.
    // The level is left empty when nothing read the message.
    record_run_line(state, run,
                    {.at = rfc3339_ms(now),
                     .level = reading ? std::optional(reading->level) : std::nullopt,
                     .headline = headline,
                     .card = due != CardDue::None});
    write_helper_json(core, state);
    publish_core_change(core, state);
}

void write_helper_json(const Core& core, const CoreState& state) {
    // Under the lock, as the routines file is: the history is small and changes rarely.
    (void)write_file_atomic(core.config.helper_file(),
                            json::to_pretty_text(state.routines->history));
}

void load_run_history(const CoreConfig& config, CoreState& state) {
    // Replaces the history in memory as a whole, so it has to come before any run is recorded.
    state.routines->history = load_data_file<RunHistory>(
        config.helper_file(), [](auto text) { return json::from_text<RunHistory>(text); });
}

}  // namespace pelko::routines
