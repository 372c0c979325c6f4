#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/tag.h"
#include "core/records/agent.h"
#include "core/records/card_parts.h"
#include "core/records/choices.h"
#include "core/records/settings.h"

namespace pelko::inline records {

struct DailySchedule {
    std::string at;
    bool operator==(const DailySchedule&) const = default;
};

struct WeekdaysSchedule {
    std::string at;
    bool operator==(const WeekdaysSchedule&) const = default;
};

struct WeeklySchedule {
    std::string day;
    std::string at;
    bool operator==(const WeeklySchedule&) const = default;
};

struct HoursSchedule {
    std::uint32_t every = 0;
    bool operator==(const HoursSchedule&) const = default;
};

struct OnceSchedule {
    std::string at;  ///< A time of day or a whole timestamp.
    bool operator==(const OnceSchedule&) const = default;
};

/// When a routine runs, as the user gave it: reading one does not check its times or its range.
using Schedule =
    std::variant<DailySchedule, WeekdaysSchedule, WeeklySchedule, HoursSchedule, OnceSchedule>;

enum class RunOutcome : std::uint8_t { Running, Done, Failed, Skipped };

struct LastRun {
    std::string at;
    RunOutcome outcome = RunOutcome::Running;
    std::optional<std::string> headline;
    std::optional<std::string> session_id;
    bool operator==(const LastRun&) const = default;
};

/// A prompt that Pelko runs with an agent on a schedule.
struct Routine {
    std::string id;
    std::string name;
    std::string prompt;
    AgentKind agent = AgentKind::Claude;
    std::string folder;
    std::optional<Effort> effort;
    std::optional<std::string> model;
    std::optional<std::string> permission;
    Schedule schedule;
    bool enabled = false;
    bool brief = false;  ///< Each run is asked to end with a short report of a fixed shape.
    bool recap = false;
    std::string created_at;
    std::optional<LastRun> last_run;
    std::optional<std::string> next_run;
    bool operator==(const Routine&) const = default;
};

/// The settings of a routine as the user enters them.
struct RoutineInput {
    std::string name;
    std::string prompt;
    AgentKind agent = AgentKind::Claude;
    std::string folder;
    std::optional<Effort> effort;
    std::optional<std::string> model;
    std::optional<std::string> permission;
    Schedule schedule;
    bool enabled = true;
    bool brief = false;
    bool recap = false;
    bool operator==(const RoutineInput&) const = default;
};

/// A recorded run of a found routine.
struct RunLine {
    std::string at;
    std::optional<CardLevel> level;
    std::string headline;
    bool card = false;  ///< The run made a card.
    bool operator==(const RunLine&) const = default;
};

/// Scheduled work that an agent keeps by itself.
struct FoundRoutine {
    std::string key;
    std::string name;
    std::string description;
    std::string schedule;  ///< In words.
    RoutineCardsMode card = RoutineCardsMode::Auto;
    std::vector<RunLine> runs;
    bool operator==(const FoundRoutine&) const = default;
};

/// The found routines of one agent in one of its applications.
struct FoundGroup {
    AgentKind agent = AgentKind::Claude;
    std::string app;
    std::vector<FoundRoutine> routines;
    bool operator==(const FoundGroup&) const = default;
};

/// A finished run of work that an agent schedules by itself.
struct FoundRun {
    std::string key;  ///< The agent's name, ":" and the task's own id.
    std::string name;
    bool frequent = false;  ///< The task runs more than once a day.
    bool operator==(const FoundRun&) const = default;
};

/// "helper.json": what the runs of found routines left, by routine key.
struct RunHistory {
    std::map<std::string, std::vector<RunLine>> runs;
    /// The fingerprint of each routine's last final message.
    std::map<std::string, std::uint64_t> last_message;
    bool operator==(const RunHistory&) const = default;
};

json::Form json_form(json::Tag<Schedule>);
json::Form json_form(json::Tag<RunOutcome>);
json::Form json_form(json::Tag<LastRun>);
json::Form json_form(json::Tag<Routine>);
json::Form json_form(json::Tag<RoutineInput>);
json::Form json_form(json::Tag<RunLine>);
json::Form json_form(json::Tag<FoundRoutine>);
json::Form json_form(json::Tag<FoundGroup>);
json::Form json_form(json::Tag<RunHistory>);

}  // namespace pelko::inline records
