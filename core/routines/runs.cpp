/*
 * Settles what a routine's run leaves behind, and sorts out at start-up what happened while Pelko
 * was closed. A run's end takes its entry out of the running ones, posts a report or a notice that
 * it did not run, and stores the outcome on the routine. Because the entry is taken first, a
 * chat's run is settled once, whichever of the two ending functions comes first. The start-up pass
 * marks interrupted runs as failed, plans due routines anew, and starts those that are not too
 * late, one after another in the background. Changes to the routines are saved and published under
 * the core lock.
 */
#include "core/routines/runs.h"

#include "base/ids.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/deck/card_files.h"
#include "core/deck/cards.h"
#include "core/messages/gist.h"
#include "core/routines/edits.h"
#include "core/routines/report_card.h"
#include "core/routines/routines_file.h"
#include "core/routines/schedule.h"
#include "core/store/cards.h"
#include "core/store/sessions.h"

namespace pelko::routines {
namespace {

using sessions::RunEnding;

/// How late a run may start after Pelko was closed; a later one is skipped.
constexpr auto catch_up_limit = std::chrono::hours(12);
/// How far back a recap looks at most.
constexpr auto recap_span = std::chrono::hours(24);
constexpr std::string_view closed_while_running = "Pelko closed while it ran.";
constexpr std::string_view skipped_while_closed = "Skipped: it was due while Pelko was closed.";

/// Takes the chat's run out of the running ones, and gives the routine's id.
std::optional<std::string> take_run(CoreState& state, std::string_view chat_id) {
    // The map goes from routine id to chat id, so a chat has to be searched for by value.
    const auto run = std::ranges::find_if(
        state.routine_runs, [&](const auto& entry) { return entry.second == chat_id; });
    if (run == state.routine_runs.end()) return std::nullopt;
    // Copied before the erase, which destroys the entry that holds it.
    auto routine_id = run->first;
    state.routine_runs.erase(run);
    return routine_id;
}

/// A copy of the routine, when this computer still runs it.
std::optional<Routine> served_routine(const Core& core, const CoreState& state,
                                      std::string_view routine_id) {
    // Gives none when the routine was deleted meanwhile or when its agent is not served here. The
    // copy stays usable while the list changes.
    const auto* routine = find_by(state.routine_list, routine_id, &Routine::id);
    if (!routine || !is_served(core, *routine)) return std::nullopt;
    return *routine;
}

std::string signed_out_reason(const Routine& routine, const sessions::RunEnd& end) {
    if (routine.agent == AgentKind::Codex)
        return "Codex is not signed in. Run `codex login` in a terminal, then try again.";
    // With a named account the advice points to Pelko's Settings, as the general login command
    // does not say which account is meant.
    if (routine.agent == AgentKind::Claude && end.account_name && !end.account_name->empty()) {
        return *end.account_name +
               " is not signed in to Claude. Sign in to it again in Pelko's Settings (Claude "
               "Code, under Agents), then try again.";
    }
    return "Claude Code is not signed in. Run `claude auth login` in a terminal, then try again.";
}

void record_last_run(Core& core, CoreState& state, std::string_view routine_id, LastRun run) {
    // Looked up afresh by id, because the callers hold a copy and a change to that would not reach
    // the list.
    if (auto* routine = find_by(state.routine_list, routine_id, &Routine::id)) {
        routine->last_run = std::move(run);
    }
    save_routines(core, state.routine_list);
    publish_core_change(core, state);
}

std::string post_not_run_notice(CoreState& state, const Routine& routine, std::string reason,
                                std::string_view chat_id, Timestamp now) {
    auto card = routine_not_run_notice(new_record_id("c"), now, routine, std::move(reason),
                                       std::string(chat_id));
    // Taken after the card was built and before it is moved away, for use as the run's headline.
    auto title = card.title;
    deck::push_card(state, std::move(card), deck::OnNextTurn::Replace);
    return title;
}

bool is_recent(const Card& card, Timestamp since) {
    const auto created = parse_rfc3339(card.created_at);
    // A card whose time cannot be parsed counts as not recent.
    return created && *created >= since;
}

std::string recap_for(const CoreState& state, const Routine& routine, Timestamp now) {
    // The window starts at the later of 24 hours ago and the last run that went well. After a good
    // run 6 hours ago it covers 6 hours; after one 3 days ago, or a failed one, it covers 24.
    auto since = now - recap_span;
    if (routine.last_run && routine.last_run->outcome == RunOutcome::Done) {
        if (const auto last = parse_rfc3339(routine.last_run->at)) since = std::max(since, *last);
    }
    unsigned finished = 0, need_you = 0, still_working = 0;
    for (const auto* list : {&state.store.deck, &state.store.skipped}) {
        for (const auto& card : *list) {
            // Cards of routines are left out, so that a recap does not count other routines'
            // reports.
            if (card.kind == CardKind::Finished && !card.routine && is_recent(card, since))
                ++finished;
            // Counted whatever their age, because an open permission or question still waits for
            // the user.
            if (card.kind == CardKind::Permission || card.kind == CardKind::Question) ++need_you;
        }
    }
    for (const auto& record : state.store.sessions) {
        // Sessions that belong to a routine are left out, and with them the run that is being
        // reported.
        if (record.session.state == SessionState::Working && !record.session.routine)
            ++still_working;
    }
    return recap_text(finished, need_you, still_working);
}

std::string post_report(Core& core, CoreState& state, const Routine& routine,
                        std::string_view chat_id, std::string_view message, Timestamp now) {
    const auto recap = routine.recap ? std::optional(recap_for(state, routine, now)) : std::nullopt;
    auto card = routine_report_card(new_record_id("c"), now, routine, chat_id, message, recap);
    deck::queue_media_for_card(state, card.id, chat_id, message, routine.folder, now);
    // The title, kind and id are taken here because the card is moved into the store just below.
    auto title = card.title;
    // A short report is what the user asked to hear of, so it is worth a notification.
    const bool is_brief = card.kind == CardKind::Brief;
    const auto card_id = card.id;
    deck::update_card(state.store, std::move(card));
    if (const Card* stored = find_card(state.store, card_id); stored && is_brief)
        deck::announce_new_card(core, state, *stored);
    deck::start_linking_card_files(core, state);
    return title;
}

}  // namespace

bool finish_routine_run(Core& core, CoreState& state, std::string_view chat_id,
                        std::string_view message, const sessions::RunEnd& end, Timestamp now) {
    const auto routine_id = take_run(state, chat_id);
    // False tells the caller that the chat is no routine's run. Below, a routine that is gone or
    // no longer served gives true, since the run was a routine's and has been taken out, though
    // there is nothing to post.
    if (!routine_id) return false;
    const auto routine = served_routine(core, state, *routine_id);
    if (!routine) return true;

    LastRun run{.at = rfc3339_ms(now), .session_id = std::string(chat_id)};
    if (end.ending == RunEnding::Finished) {
        run.outcome = RunOutcome::Done;
        run.headline = post_report(core, state, *routine, chat_id, message, now);
    } else {
        // For a failure other than a sign-out, the final message is the best account there is, so
        // its headline becomes the reason.
        auto reason = end.ending == RunEnding::SignedOut
                          ? signed_out_reason(*routine, end)
                          : messages::finished_turn_summary(message).headline;
        run.outcome = RunOutcome::Failed;
        run.headline = post_not_run_notice(state, *routine, std::move(reason), chat_id, now);
    }
    set_session_state(state.store, chat_id, SessionState::Finished, now);
    record_last_run(core, state, *routine_id, std::move(run));
    return true;
}

void settle_routine_run(Core& core, CoreState& state, std::string_view chat_id,
                        std::optional<int> exit_code, std::string_view error, Timestamp now) {
    const auto routine_id = take_run(state, chat_id);
    if (!routine_id) return;
    const auto routine = served_routine(core, state, *routine_id);
    if (!routine) return;

    // An agent that stopped without an error text is described by its exit code, with -1 when
    // there is none. Otherwise the error is cut to its headline before it is matched against the
    // known phrases.
    const auto reason =
        text::is_blank(error)
            ? fmt::format("The agent stopped before it finished (exit code {}).",
                          exit_code.value_or(-1))
            : agent_start_error_message(*routine, messages::finished_turn_summary(error).headline);
    post_not_run_notice(state, *routine, reason, chat_id, now);
    record_last_run(core, state, *routine_id,
                    {.at = rfc3339_ms(now),
                     .outcome = RunOutcome::Failed,
                     .headline = reason,
                     .session_id = std::string(chat_id)});
}

// Counts of zero are left out: 2, 1 and 0 give "While you were away: 2 finished, 1 needs you."
std::string recap_text(unsigned finished, unsigned need_you, unsigned still_working) {
    std::vector<std::string> parts;
    if (finished > 0) parts.push_back(fmt::format("{} finished", finished));
    if (need_you > 0)
        parts.push_back(fmt::format("{} {}", need_you, need_you == 1 ? "needs you" : "need you"));
    if (still_working > 0) parts.push_back(fmt::format("{} still working", still_working));
    if (parts.empty()) return "Nothing new happened while you were away.";
    return "While you were away: " + text::join(parts, ", ") + ".";
}

void reconcile_routine_runs(Core& core) {
    const auto now = wall_now();
    std::vector<std::string> late;
    {
        auto state = core.lock();
        for (auto& routine : state->routine_list) {
            if (!is_served(core, routine)) continue;
            // A run still marked as running at this point was cut short when Pelko closed, so
            // nothing else will finish it.
            if (routine.last_run && routine.last_run->outcome == RunOutcome::Running) {
                routine.last_run->outcome = RunOutcome::Failed;
                routine.last_run->headline = std::string(closed_while_running);
            }
            const bool is_once = std::holds_alternative<OnceSchedule>(routine.schedule);
            const auto due = routine.next_run ? parse_rfc3339(*routine.next_run) : std::nullopt;
            if (routine.enabled && due && *due <= now) {
                // A routine due 3 hours ago still runs, as does one due exactly 12 hours ago; one
                // due 13 hours ago is recorded as skipped.
                if (now - *due <= catch_up_limit) {
                    late.push_back(routine.id);
                } else {
                    // The skipped run carries the time it was due, which has to be read before the
                    // next run is planned below.
                    routine.last_run = LastRun{.at = *routine.next_run,
                                               .outcome = RunOutcome::Skipped,
                                               .headline = std::string(skipped_while_closed)};
                }
                // Planned now, so that a run that fails to start is not started again at once.
                if (is_once) routine.enabled = false;
                next_run_at(routine, now);
            } else if (!(routine.enabled && routine.next_run)) {
                next_run_at(routine, now);
            }
        }
        save_routines(core, state->routine_list);
        publish_core_change(core, state);
    }
    // Past the block the lock is released, and the new plans are already saved, so the late runs
    // start from a settled list.
    if (late.empty()) return;
    core.tasks.spawn("late routines",
                     [&core, late = std::move(late)] { run_routines_in_turn(core, late); });
}

}  // namespace pelko::routines
