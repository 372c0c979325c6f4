/*
 * Describes the JSON of two families of scheduled work: routines that Pelko runs itself and those
 * found with an agent. `Routine` and `RoutineInput` share the `Schedule` union, but the input
 * lacks what is only known once a routine exists, such as its id and its run times. Found routines
 * carry their schedule as plain words and list their runs as `RunLine` entries, which `RunHistory`
 * also keeps by routine key. The forms describe structure; whether a time or an interval makes
 * sense is left to the code that uses the records.
 */
#include "core/records/routine.h"

#include "base/json/form.h"

namespace pelko::inline records {

// `kind` selects the alternative and with it the keys that are expected: "weekly" wants both `day`
// and `at`, while "hours" wants `every` and has no `at`. {"kind":"hours","every":0} fits this
// form, so code that divides by or steps with `every` has to deal with zero itself.
json::Form json_form(json::Tag<Schedule>) {
    return json::tagged<Schedule>(
        "Schedule",
        "kind",
        json::alternative<DailySchedule>("daily",
                                         "Daily",
                                         json::required("at", &DailySchedule::at)),
        json::alternative<WeekdaysSchedule>("weekdays",
                                            "Weekdays",
                                            json::required("at", &WeekdaysSchedule::at)),
        json::alternative<WeeklySchedule>("weekly",
                                          "Weekly",
                                          json::required("day", &WeeklySchedule::day),
                                          json::required("at", &WeeklySchedule::at)),
        json::alternative<HoursSchedule>("hours",
                                         "Hours",
                                         json::required("every", &HoursSchedule::every)),
        json::alternative<OnceSchedule>("once", "Once", json::required("at", &OnceSchedule::at)));
}

json::Form json_form(json::Tag<RunOutcome>) {
    return json::enumeration<RunOutcome>({
        {RunOutcome::Running, "running"},
        {RunOutcome::Done, "done"},
        {RunOutcome::Failed, "failed"},
        {RunOutcome::Skipped, "skipped"},
    });
}

// `outcome` is required, so the `Running` that the struct starts with does not stand in for a
// missing key.
json::Form json_form(json::Tag<LastRun>) {
    return json::record("LastRun",
                        json::required("at", &LastRun::at),
                        json::required("outcome", &LastRun::outcome),
                        json::if_set("headline", &LastRun::headline),
                        json::if_set("sessionId", &LastRun::session_id));
}

// `enabled` and `brief` must be stated, but `recap` may be missing and then stays false as in the
// struct. A new flag that is added as required would turn away stored routines that lack it.
json::Form json_form(json::Tag<Routine>) {
    return json::record("Routine",
                        json::required("id", &Routine::id),
                        json::required("name", &Routine::name),
                        json::required("prompt", &Routine::prompt),
                        json::required("agent", &Routine::agent),
                        json::required("folder", &Routine::folder),
                        json::if_set("effort", &Routine::effort),
                        json::if_set("model", &Routine::model),
                        json::if_set("permission", &Routine::permission),
                        json::required("schedule", &Routine::schedule),
                        json::required("enabled", &Routine::enabled),
                        json::required("brief", &Routine::brief),
                        json::defaulted("recap", &Routine::recap),
                        json::required("createdAt", &Routine::created_at),
                        json::if_set("lastRun", &Routine::last_run),
                        json::if_set("nextRun", &Routine::next_run));
}

// Name, prompt, agent and schedule are enough. The rest falls back to the struct, where `enabled`
// starts as true, unlike in `Routine`, where it starts as false. A folder left out is an empty
// string, not an unset optional.
json::Form json_form(json::Tag<RoutineInput>) {
    return json::record("RoutineInput",
                        json::required("name", &RoutineInput::name),
                        json::required("prompt", &RoutineInput::prompt),
                        json::required("agent", &RoutineInput::agent),
                        json::defaulted("folder", &RoutineInput::folder),
                        json::defaulted("effort", &RoutineInput::effort),
                        json::defaulted("model", &RoutineInput::model),
                        json::defaulted("permission", &RoutineInput::permission),
                        json::required("schedule", &RoutineInput::schedule),
                        json::defaulted("enabled", &RoutineInput::enabled),
                        json::defaulted("brief", &RoutineInput::brief),
                        json::defaulted("recap", &RoutineInput::recap));
}

// `level` is an optional, so a run without one stays distinct from a run at any given level.
json::Form json_form(json::Tag<RunLine>) {
    return json::record("RunLine",
                        json::required("at", &RunLine::at),
                        json::if_set("level", &RunLine::level),
                        json::required("headline", &RunLine::headline),
                        json::defaulted("card", &RunLine::card));
}

// `schedule` is a string in words here, not the `Schedule` union, and cannot be used to compute a
// next run. `key` may be missing, which leaves it empty, so code that looks up runs by key must
// expect that.
json::Form json_form(json::Tag<FoundRoutine>) {
    return json::record("FoundRoutine",
                        json::defaulted("key", &FoundRoutine::key),
                        json::required("name", &FoundRoutine::name),
                        json::required("description", &FoundRoutine::description),
                        json::required("schedule", &FoundRoutine::schedule),
                        json::defaulted("card", &FoundRoutine::card),
                        json::defaulted("runs", &FoundRoutine::runs));
}

json::Form json_form(json::Tag<FoundGroup>) {
    return json::record("FoundGroup",
                        json::required("agent", &FoundGroup::agent),
                        json::required("app", &FoundGroup::app),
                        json::required("routines", &FoundGroup::routines));
}

// The two maps are separate, so a routine key may occur in one and not in the other. Fingerprints
// are 64-bit integers: a reader that holds numbers as doubles would change large ones, for
// instance 9007199254740993 into 9007199254740992.
json::Form json_form(json::Tag<RunHistory>) {
    return json::record("RunHistory",
                        json::defaulted("runs", &RunHistory::runs),
                        json::defaulted("last_message", &RunHistory::last_message));
}

}  // namespace pelko::inline records
