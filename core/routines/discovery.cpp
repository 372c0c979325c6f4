/*
 * Matches a chat's turn with the scheduled work that its agent keeps, and swaps the turn's card
 * for the result of the run. The survey leaves one flag per agent in the core's routines, and
 * check_found_run uses those flags under the lock to pass over chats that cannot be such a run.
 * What remains goes to a background task, which reads the agent's files without the lock. The task
 * then takes the lock again and looks once more at the card before replacing it, since the user
 * may have acted meanwhile.
 */
#include "core/routines/discovery.h"

#include <fstream>

#include "base/files.h"
#include "base/json/value.h"
#include "base/sqlite.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/antigravity/sidecars.h"
#include "core/agent_files/claude/scheduled_tasks.h"
#include "core/agent_files/codex/automations.h"
#include "core/deck/cards.h"
#include "core/messages/schedule_words.h"
#include "core/routines/found_runs.h"
#include "core/routines/runtime.h"

namespace pelko::routines {
namespace {

/// A scheduled turn says so near the top of its transcript.
constexpr size_t scheduled_line_limit = 12;
constexpr size_t max_thread_id_length = 80;
constexpr Duration thread_database_timeout = 5s;

using codex_files::CodexAutomation;

// The rule is upper-cased first, so "freq=hourly;interval=6" matches as well. Just the unit
// counts, not the interval: that rule is frequent although it runs every six hours, while
// "FREQ=DAILY" is not.
FoundRun codex_run(const CodexAutomation& automation) {
    const auto rule = text::to_upper(automation.rrule);
    const bool frequent = rule.contains("FREQ=MINUTELY") || rule.contains("FREQ=HOURLY") ||
                          rule.contains("FREQ=SECONDLY");
    return {.key = "codex:" + automation.id, .name = automation.name, .frequent = frequent};
}

// Accepts 1 to 80 ASCII letters, digits, hyphens and underscores. An id such as "a/b" is turned
// away before the database is opened.
bool is_plain_thread_id(std::string_view id) {
    return !id.empty() && id.size() <= max_thread_id_length && std::ranges::all_of(id, [](char c) {
        return text::is_ascii_alphanumeric(c) || c == '-' || c == '_';
    });
}

/// The first message of a thread that Codex started for an automation.
std::optional<std::string> automation_thread_message(const Path& codex_home,
                                                     std::string_view thread_id) {
    const Path database = codex_home / "state_5.sqlite";
    if (!is_plain_thread_id(thread_id) || !files::is_file(database)) return std::nullopt;
    auto opened = sqlite::Database::open(database, thread_database_timeout);
    if (!opened) return std::nullopt;
    std::optional<std::string> message;
    // Both columns may be null, and coalesce makes them empty strings, so a thread without a
    // source simply fails the comparison with "automation".
    const auto queried = opened->query(
        "select coalesce(thread_source,''), coalesce(first_user_message,'') from threads where "
        "id = ?1",
        {thread_id}, [&](const sqlite::Row& row) {
            // The first row that fits is kept, and later rows are passed over.
            if (message || row.text(0) != "automation") return;
            message = std::string(text::trim(row.text(1).value_or("")));
        });
    // A query that fails part of the way gives nothing, even if a row had already been read.
    return queried ? message : std::nullopt;
}

// Goes from the surest sign to the weakest: an automation that names this thread as its target,
// then one whose prompt fits the thread's first message, then an unnamed automation.
std::optional<FoundRun> codex_origin(const Path& codex_home, std::string_view chat_id) {
    const auto automations =
        codex_files::read_codex_automations(codex_files::codex_automation_files(codex_home));
    for (const auto& automation : automations) {
        if (automation.target_thread_id == chat_id) return codex_run(automation);
    }
    const auto message = automation_thread_message(codex_home, chat_id);
    if (!message) return std::nullopt;
    for (const auto& automation : automations) {
        const auto prompt = text::trim(automation.prompt);
        // The match works in both directions. The message may hold the prompt among other text, or
        // may be just its beginning: "Check the build" fits the prompt "Check the build and
        // report". Empty prompts are left out because every message contains the empty string.
        if (!prompt.empty() && (message->contains(prompt) || prompt.starts_with(*message)))
            return codex_run(automation);
    }
    // The database says that an automation started the thread, but none of those on disk fits.
    // Such runs share this one key and name, and count as not frequent.
    return FoundRun{.key = "codex:automation", .name = "Codex automation"};
}

// The content is either one string or a list of parts. Parts without text, such as images, are
// skipped and the rest joined with spaces, so "Check" and "mail" become "Check mail". The
// collected views point into the line, which must outlive the join.
std::string prompt_of(const json::Value& line) {
    const auto& content = line["message"]["content"];
    if (const auto text = content.as_string()) return std::string(*text);
    std::vector<std::string_view> texts;
    if (const auto* parts = content.as_array()) {
        for (const auto& part : *parts) {
            if (const auto text = part["text"].as_string()) texts.push_back(*text);
        }
    }
    return text::join(texts, " ");
}

/// The prompt of the scheduled turn, when the transcript begins with one.
std::optional<std::string> scheduled_prompt(const Path& transcript) {
    std::ifstream file(transcript);
    std::string line;
    // Lines that do not parse count towards the limit too, so at most 12 lines are read however
    // long the transcript is. A file that cannot be opened fails the first getline and gives
    // nothing.
    for (size_t read = 0; read < scheduled_line_limit && std::getline(file, line); ++read) {
        const auto value = json::parse(line);
        if (!value) continue;
        // Either mark is enough, since a line may carry just one of them.
        if ((*value)["origin"]["subkind"].string_or() == "scheduled-trigger" ||
            (*value)["turnOrigin"].string_or() == "scheduled")
            return prompt_of(*value);
    }
    return std::nullopt;
}

// Both steps must succeed: a turn marked as scheduled whose prompt belongs to no known task gives
// nothing, where codex_origin would fall back to an unnamed run.
std::optional<FoundRun> claude_origin(const Path& claude_home, const Path& transcript) {
    const auto prompt = scheduled_prompt(transcript);
    if (!prompt) return std::nullopt;
    const auto task = claude_files::scheduled_task_for_prompt(claude_home, *prompt);
    if (!task) return std::nullopt;
    bool frequent = false;
    if (task->schedule) {
        const auto words = text::to_lower(*task->schedule);
        // The schedule may also be written in words, so these are searched as well: "Every 30
        // Minutes" is lower-cased, contains "minute" and counts as frequent.
        frequent = messages::schedule_is_frequent(*task->schedule) || words.contains("minute") ||
                   words.contains("hour");
    }
    return FoundRun{.key = "claude:" + task->folder_name, .name = task->name, .frequent = frequent};
}

// A cheap test that reads no files, as it runs under the lock. When it says no, no background task
// is started.
bool may_be_found_run(const Core& core, AgentKind agent, std::string_view chat_id,
                      const SessionRecord& record) {
    const auto& known = *core.routines;
    switch (agent) {
        case AgentKind::Claude:
            // A Claude run is recognised from its transcript, so a chat without one cannot be
            // matched.
            return known.claude_has_tasks && record.transcript.has_value();
        case AgentKind::Codex:
            return known.codex_has_automations;
        case AgentKind::Antigravity:
            return known.antigravity_has_sidecars && !chat_id.starts_with("agy-cli-");
    }
    return false;
}

}  // namespace

// The checks are ordered so that the folders of an agent that is not watched are not read. The
// flags hold until the next survey, so work that is scheduled in between is noticed only then.
void survey_scheduled_work(Core& core) {
    const auto& config = core.config;
    auto& known = *core.routines;
    known.claude_has_tasks = config.watches(AgentKind::Claude) &&
                             !files::entries(config.claude_home / "scheduled-tasks").empty();
    known.codex_has_automations = config.watches(AgentKind::Codex) &&
                                  !codex_files::codex_automation_files(config.codex_home).empty();
    known.antigravity_has_sidecars =
        config.follows_antigravity_editor() &&
        !antigravity_files::read_antigravity_sidecar_schedules(config.gemini_home).empty();
}

// Each agent is recognised by something else: Claude by its transcript, Codex by the thread's id,
// Antigravity by its sidecars. An empty result means an ordinary turn, or one that could not be
// matched.
std::optional<FoundRun> discover_agent_automation(const CoreConfig& config, AgentKind agent,
                                                  std::string_view chat_id,
                                                  const std::optional<std::string>& transcript) {
    switch (agent) {
        case AgentKind::Claude:
            if (!transcript) return std::nullopt;
            return claude_origin(config.claude_home, *transcript);
        case AgentKind::Codex:
            return codex_origin(config.codex_home, chat_id);
        case AgentKind::Antigravity:
            return antigravity_files::antigravity_sidecar_runs(config.gemini_home, chat_id);
    }
    return std::nullopt;
}

// The task outlives this call and the caller's hold of the lock. It therefore owns copies of the
// chat's id, the message and the transcript's path, and does not keep the views or the pointer to
// the record. The core is captured by reference and must outlive the task.
void check_found_run(Core& core, CoreState& state, std::string_view chat_id,
                     const std::string& card_id, std::string_view message,
                     const std::optional<std::string>& notice, Timestamp now) {
    const auto* record = state.store.sessions.find(chat_id);
    if (!record) return;
    const auto agent = record->session.agent;
    if (!may_be_found_run(core, agent, chat_id, *record)) return;

    // The agents' files are read without the lock.
    core.tasks.spawn("found run", [&core, agent, card_id, chat_id = std::string(chat_id),
                                   message = std::string(message), notice, now,
                                   transcript = record->transcript] {
        const auto run = run_blocking(
            [&] { return discover_agent_automation(core.config, agent, chat_id, transcript); });
        if (!run) return;
        auto state = core.lock();
        // The card may have changed while the files were read. If it is held now, or has left the
        // deck, it stays as it is and the run's result is not read.
        const bool is_held = state->store.held && state->store.held->card.id == card_id;
        if (is_held || !contains(state->store.deck, card_id, &Card::id)) return;
        // Removing the card, reading the result and publishing share one hold of the lock, so
        // others do not see the deck with the card gone and its result not yet handled.
        deck::remove_card(state, card_id);
        read_run_result(core, state, *run, chat_id, message, notice,
                        agent == AgentKind::Antigravity, now);
        publish_core_change(core, state);
    });
}

}  // namespace pelko::routines
