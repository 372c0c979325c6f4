/*
 * Creates, changes, deletes, switches and runs the routines in the state's routine_list. User
 * changes end in commit_routines, which saves, publishes and signals under the same hold of the
 * lock. Checks and agent starts can wait, so they run without the lock, and the routine is looked
 * up again afterwards because it may have changed or gone. Runs are tracked in routine_runs by
 * routine id: an empty value means that the agent is starting, any other value is the chat of the
 * run. run_due_routines moves the schedules on under the lock and starts the agents after letting
 * it go.
 */
#include "core/routines/edits.h"

#include "base/ids.h"
#include "base/log.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/chats/new_chat.h"
#include "core/deck/cards.h"
#include "core/messages/chat_title.h"
#include "core/projects/project_index.h"
#include "core/projects/project_root.h"
#include "core/routines/report_card.h"
#include "core/routines/routines_file.h"
#include "core/routines/schedule.h"

namespace pelko::routines {
namespace {

constexpr std::string_view gone_text = "That routine is gone.";

// Gives copies, which stay valid after the lock is released. Routines that this computer does not
// serve remain in the list and the file but are left out here.
std::vector<Routine> served_routines(const Core& core, const CoreState& state) {
    std::vector<Routine> served;
    for (const auto& routine : state.routine_list) {
        if (is_served(core, routine)) served.push_back(routine);
    }
    return served;
}

// The pointer leads into routine_list, so it is good only under the current hold of the lock and
// until the list grows or shrinks. A routine that is not served here looks like an unknown id.
Routine* find_served(Core& core, CoreState& state, std::string_view id) {
    for (auto& routine : state.routine_list) {
        if (routine.id == id && is_served(core, routine)) return &routine;
    }
    return nullptr;
}

/// The members that the user sets; the times that Pelko keeps are not compared.
bool routine_unchanged(const Routine& stored, const Routine& expected) {
    // A setting added to Routine must be added here too, or an edit made elsewhere to that setting
    // would be overwritten unnoticed. A new last_run alone leaves two routines equal.
    const auto settings = [](const Routine& routine) {
        return std::tie(routine.id, routine.name, routine.prompt, routine.agent, routine.folder,
                        routine.effort, routine.model, routine.permission, routine.schedule,
                        routine.enabled, routine.brief, routine.recap);
    };
    return settings(stored) == settings(expected);
}

// Blank text means no choice: "  " gives nothing, and " fast " gives "fast".
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
    return text::non_blank(text).transform(
        [](const std::string& kept) { return std::string(text::trim(kept)); });
}

Result<void> check_routine_options(Core& core, AgentKind agent, const agents::Choice& choice) {
    if (!core.config.serves(agent)) {
        return fail("{} is disabled on this computer. Run 'pelko --host-cli setup' to enable it.",
                    agent_name(agent));
    }
    TRY(chats::check_new_chat_choice(core, agent, choice));
    return {};
}

// Leaves out the model and the permission, because creating and updating read a missing one
// differently. The next run is not planned here either; callers do that afterwards, from the new
// schedule and switch.
void apply_input(Routine& routine, const RoutineInput& input) {
    routine.name = text::trim(input.name);
    routine.prompt = text::trim(input.prompt);
    routine.agent = input.agent;
    routine.folder = text::trim(input.folder);
    routine.effort = input.effort;
    routine.schedule = input.schedule;
    routine.enabled = input.enabled;
    routine.brief = input.brief;
    routine.recap = input.recap;
}

// Call it under the lock, after the change is complete, so that the file and the published state
// show the same list.
void commit_routines(Core& core, CoreState& state) {
    save_routines(core, state.routine_list);
    publish_core_change(core, state);
    signal_routines_changed(core);
}

// A one-time routine is used up by its first attempt. If next_run stayed, it would be due again at
// the next check. Other schedules are left alone.
void end_once_schedule(Routine& routine) {
    if (!std::holds_alternative<OnceSchedule>(routine.schedule)) return;
    routine.enabled = false;
    routine.next_run.reset();
}

/// Under the lock that makes the chat known, so before its turn can end.
void record_run_start(CoreState& state, const std::string& routine_id, const std::string& chat_id,
                      Timestamp now) {
    // The routine may have been deleted while its agent was starting; then nothing is recorded.
    auto* routine = find_by(state.routine_list, routine_id, &Routine::id);
    if (!routine) return;
    // Replaces the empty mark of a starting run, which tells core_run_routine that the start has
    // been recorded.
    state.routine_runs[routine_id] = chat_id;
    if (auto* record = state.store.sessions.find(chat_id)) {
        record->title = routine->name;
        record->session.title = routine->name;
        record->session.routine = routine->name;
    }
    // The chat shows what the user wrote, not the shape of the report that Pelko asked for.
    if (auto* items = lookup(state.chats.live_items, chat_id); items && !items->empty()) {
        items->front().text = routine->prompt;
    }
    end_once_schedule(*routine);
    routine->last_run =
        LastRun{.at = rfc3339_ms(now), .outcome = RunOutcome::Running, .session_id = chat_id};
}

/// Where the routine's folder stands in its checkout, for the project of a notice that has no chat
/// to take it from. Reads files.
std::optional<projects::ProjectRoot> folder_checkout(const Routine& routine) {
    // A routine without a folder has no checkout, and no files are read for it.
    if (text::is_blank(routine.folder)) return std::nullopt;
    return run_blocking([&] { return projects::find_project_root(routine.folder); });
}

void record_start_failure(CoreState& state, const std::string& routine_id, std::string_view error,
                          const std::optional<projects::ProjectRoot>& checkout, Timestamp now) {
    auto* routine = find_by(state.routine_list, routine_id, &Routine::id);
    if (!routine) return;
    auto notice = routine_not_run_notice(new_record_id("c"), now, *routine,
                                         agent_start_error_message(*routine, error), std::nullopt);
    // The project can only be named with both an index and a checkout. Without them, or when no
    // project is found, the notice keeps the project it was made with.
    if (const auto& index = state.store.project_index; index && checkout) {
        auto label =
            projects::project_for_folder(*index, routine->agent, "", routine->folder, *checkout);
        if (!label.project.empty()) notice.project = std::move(label.project);
    }
    deck::push_card(state, std::move(notice), deck::OnNextTurn::Replace);
    // A failed start also uses up a one-time schedule, so it is not tried again by itself.
    end_once_schedule(*routine);
    routine->last_run = LastRun{.at = rfc3339_ms(now),
                                .outcome = RunOutcome::Failed,
                                .headline = std::string(text::trim(error))};
}

}  // namespace

std::vector<Routine> routines_list(Core& core) {
    return served_routines(core, core.lock());
}

Result<Routine> core_create_routine(Core& core, const RoutineInput& input) {
    TRY(check_routine_input(input));
    // Runs before the lock is taken, as checking the choices can wait. A refusal returns before
    // anything is stored.
    TRY(check_routine_options(core, input.agent, {input.model, input.effort, input.permission}));

    const auto now = wall_now();
    Routine routine{.id = new_record_id("r"), .created_at = rfc3339(now)};
    apply_input(routine, input);
    routine.model = trimmed_or_none(input.model);
    routine.permission = trimmed_or_none(input.permission);
    // Needs the schedule and the switch that apply_input has just set.
    next_run_at(routine, now);

    auto state = core.lock();
    state->routine_list.push_back(routine);
    commit_routines(core, state);
    return routine;
}

Result<Routine> core_update_routine(Core& core, std::string_view id, const RoutineInput& input,
                                    const std::optional<Routine>& expected) {
    TRY(check_routine_input(input));
    const auto now = wall_now();
    // Used twice, before and after the wait, so an edit or a deletion that happens during the
    // checks is still refused when expected is given, and a missing routine in either case.
    const auto find_checked = [&](CoreState& state) -> Result<Routine*> {
        auto* routine = find_served(core, state, id);
        if (!routine) return fail(std::string(gone_text));
        if (expected && !routine_unchanged(*routine, *expected))
            return fail("This routine changed. Open it again before saving.");
        return routine;
    };

    agents::Choice choice{.effort = input.effort};
    {
        auto state = core.lock();
        const Routine* stored = TRY(find_checked(state));
        const bool same_agent = stored->agent == input.agent;
        // A missing value keeps the stored one, but only for the same agent, as another agent may
        // not know it. With "a" stored, a missing value gives "a", or nothing after a change of
        // agent; a blank value clears it in both cases.
        const auto resolve = [&](const std::optional<std::string>& given,
                                 const std::optional<std::string>& kept) {
            if (given) return trimmed_or_none(given);
            return same_agent ? kept : std::nullopt;
        };
        choice.model = resolve(input.model, stored->model);
        choice.permission = resolve(input.permission, stored->permission);
    }
    // The lock was released at the end of the block above, since this check can wait.
    TRY(check_routine_options(core, input.agent, choice));

    auto state = core.lock();
    // The earlier pointer may be stale after the wait, so the routine is searched for again.
    Routine* routine = TRY(find_checked(state));
    apply_input(*routine, input);
    routine->model = choice.model;
    routine->permission = choice.permission;
    next_run_at(*routine, now);
    auto changed = *routine;
    commit_routines(core, state);
    return changed;
}

std::vector<Routine> routines_delete(Core& core, std::string_view id) {
    auto state = core.lock();
    if (!find_served(core, state, id)) return served_routines(core, state);
    std::erase_if(state->routine_list, [&](const Routine& routine) { return routine.id == id; });
    // Drops the mark of a run as well. If its agent is still starting, core_run_routine then finds
    // neither mark nor routine and records nothing about the start.
    erase_id(state->routine_runs, id);
    commit_routines(core, state);
    return served_routines(core, state);
}

std::vector<Routine> routines_set_enabled(Core& core, std::string_view id, bool enabled) {
    const auto now = wall_now();
    auto state = core.lock();
    if (auto* routine = find_served(core, state, id)) {
        routine->enabled = enabled;
        // Planned after the switch is set, because the plan is made from the routine as it now
        // stands.
        next_run_at(*routine, now);
    }
    commit_routines(core, state);
    return served_routines(core, state);
}

// The instruction is added only to what the agent gets. record_run_start puts the plain prompt
// back into the chat that the user sees.
std::string routine_prompt_text(const Routine& routine) {
    std::string prompt(text::trim(routine.prompt));
    if (routine.brief) prompt += messages::report_instruction;
    return prompt;
}

Result<void> core_run_routine(Core& core, std::string_view id,
                              const std::optional<Routine>& expected) {
    Routine routine;
    {
        auto state = core.lock();
        // An entry of either kind refuses the run: an empty one while the agent starts, or a
        // chat's id while it works.
        if (state->routine_runs.contains(id)) return fail("It is already running.");
        const auto* stored = find_served(core, state, id);
        if (!stored) return fail(std::string(gone_text));
        // Uses Routine's own comparison and not routine_unchanged, which looks at the settings
        // alone.
        if (expected && *expected != *stored)
            return fail("This routine changed. Review it before running.");
        // The start below runs without the lock, so it works from a copy that edits and deletions
        // cannot touch.
        routine = *stored;
        // Refuses a second run while the agent starts.
        state->routine_runs[routine.id] = "";
    }

    const auto started =
        chats::core_new_agent(core, {.agent = routine.agent,
                                     .folder = routine.folder,
                                     .prompt = routine_prompt_text(routine),
                                     .choice = {routine.model, routine.effort, routine.permission},
                                     .on_start = [&](CoreState& state, const std::string& chat_id) {
                                         record_run_start(state, routine.id, chat_id, wall_now());
                                     }});

    // Only a failed start needs the checkout for its notice. It reads files, so it comes before
    // the lock is taken again.
    const auto checkout = started ? std::nullopt : folder_checkout(routine);
    auto state = core.lock();
    const auto run = state->routine_runs.find(routine.id);
    // An empty mark means that on_start has not recorded the run. If on_start stored "chat-1",
    // this is false and nothing is recorded twice; it is also false when the entry has gone
    // meanwhile.
    const bool still_starting = run != state->routine_runs.end() && run->second.empty();
    if (!started) {
        // Without this, the empty mark would stay and every later run would be refused as already
        // running.
        if (still_starting) state->routine_runs.erase(run);
        record_start_failure(state, routine.id, started.error().message, checkout, wall_now());
    } else if (still_starting) {
        record_run_start(state, routine.id, *started, wall_now());
    }
    commit_routines(core, state);
    return {};
}

void run_routines_in_turn(Core& core, const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
        // Looked at before each start; a start that is already under way is not broken off.
        if (core.closing) return;
        if (auto started = core_run_routine(core, id); !started) {
            log_line("pelko: routine {} did not start: {}", id, started.error());
        }
    }
}

void run_due_routines(Core& core) {
    const auto now = wall_now();
    std::vector<std::string> due;
    {
        auto state = core.lock();
        bool took_part = false;
        for (auto& routine : state->routine_list) {
            if (!routine.enabled || !is_served(core, routine) || !routine.next_run) continue;
            const auto next = parse_rfc3339(*routine.next_run);
            // A time that cannot be read is passed over. A routine is due from the exact moment
            // on: with 09:00 planned, it is due at 09:00 and still at 09:07.
            if (!next || now < *next) continue;
            took_part = true;
            // A routine that is still running is not started, yet its schedule moves on below, so
            // the missed turn is not made up when the run ends.
            if (!state->routine_runs.contains(routine.id)) due.push_back(routine.id);
            if (std::holds_alternative<OnceSchedule>(routine.schedule)) {
                // Switching it off here does not stop the run that was just queued, because
                // core_run_routine does not look at the switch.
                end_once_schedule(routine);
            } else {
                // Counts from the present and not from the time that was due, so a long pause does
                // not lead to a run for each time missed.
                next_run_at(routine, now);
            }
        }
        // Most checks find nothing due; they write no file and publish nothing.
        if (!took_part) return;
        // Saved before any agent starts, so that a restart in the middle of the runs does not find
        // the same times due again.
        save_routines(core, state->routine_list);
        publish_core_change(core, state);
    }
    // Must come after the block that holds the lock, since each start takes the lock itself and
    // may wait.
    run_routines_in_turn(core, due);
}

}  // namespace pelko::routines
