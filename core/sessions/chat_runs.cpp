/*
 * Keeps, for each chat, holds on the processes that run it and the numbers of those at work on it,
 * both in the shared session state. A process that has ended may stay in either record until the
 * next run is noted, so the questions about runs and work ask again whether it still runs. Runs
 * that Claude Code's own files tell of are gathered without the state, then noted in a second step
 * under it.
 */
#include "core/sessions/chat_runs.h"

#include <algorithm>

#include "base/utility.h"
#include "core/agent_files/claude/running_sessions.h"
#include "core/sessions/origin.h"
#include "core/sessions/state.h"

namespace pelko::sessions {
namespace {

/// Whether a process of the chat's that `chosen` picks still runs.
template <class Chosen>
bool runs_one(const CoreState& state, std::string_view chat_id, Chosen chosen) {
    const auto* runs = lookup(state.sessions->runs, chat_id);
    return runs && std::ranges::any_of(*runs, [&](const platform::RunningProcess& run) {
               return chosen(run.pid()) && !run.has_ended();
           });
}

}  // namespace

bool is_known_run(const CoreState& state, std::string_view chat_id, std::uint32_t pid) {
    return runs_one(state, chat_id, [&](std::uint32_t one) { return one == pid; });
}

void note_run(CoreState& state, std::string_view chat_id, platform::RunningProcess run) {
    auto& all = state.sessions->runs;
    const auto has_ended = [](const platform::RunningProcess& one) { return one.has_ended(); };
    for (auto& runs : std::views::values(all)) std::erase_if(runs, has_ended);
    std::erase_if(all, [](const auto& entry) { return entry.second.empty(); });
    // A work mark is just a number, so it goes once no held process of the chat bears it. This
    // comes before the new run is added: were process 41 ended and its number reused by `run`, the
    // old mark would otherwise pass to the new process. For the same reason a run is noted first
    // and marked as working after.
    auto& working = state.sessions->working_runs;
    for (auto& [chat, pids] : working) {
        std::erase_if(pids, [&](std::uint32_t pid) { return !is_known_run(state, chat, pid); });
    }
    std::erase_if(working, [](const auto& entry) { return entry.second.empty(); });
    auto& runs = all[std::string(chat_id)];
    // A process noted again for the chat replaces its earlier hold, so a number stands once in the
    // chat's list.
    std::erase_if(runs, [&](const auto& one) { return one.pid() == run.pid(); });
    runs.push_back(std::move(run));
}

bool runs_elsewhere(const CoreState& state, std::string_view chat_id, std::uint32_t pid) {
    return runs_one(state, chat_id, [&](std::uint32_t one) { return one != pid; });
}

bool runs_somewhere(const CoreState& state, std::string_view chat_id) {
    return runs_one(state, chat_id, [](std::uint32_t) { return true; });
}

// An empty list means that nothing runs the chat; nothing at all means that a process still runs
// it but could not be held a second time. A partial list is never returned.
std::optional<std::vector<platform::RunningProcess>> hold_running_runs(const CoreState& state,
                                                                       std::string_view chat_id) {
    std::vector<platform::RunningProcess> held;
    const auto* runs = lookup(state.sessions->runs, chat_id);
    if (!runs) return held;
    for (const auto& run : *runs) {
        if (run.has_ended()) continue;
        auto again = run.another_hold();
        if (!again) return std::nullopt;
        held.push_back(*std::move(again));
    }
    return held;
}

// The mark is taken even for a process that is not held; it counts in the questions below only
// while a held run bears the number.
void note_run_works(CoreState& state, std::string_view chat_id, std::uint32_t pid, bool works) {
    auto& working = state.sessions->working_runs;
    auto found = working.find(chat_id);
    if (works) {
        if (found == working.end()) found = working.try_emplace(std::string(chat_id)).first;
        found->second.insert(pid);
        return;
    }
    if (found == working.end()) return;
    found->second.erase(pid);
    if (found->second.empty()) working.erase(found);
}

// With 41 and 57 both marked, asking for 41 gives true only while 57 is held and running.
bool works_elsewhere(const CoreState& state, std::string_view chat_id, std::uint32_t pid) {
    const auto* working = lookup(state.sessions->working_runs, chat_id);
    return working && std::ranges::any_of(*working, [&](std::uint32_t one) {
               return one != pid && is_known_run(state, chat_id, one);
           });
}

bool works_somewhere(const CoreState& state, std::string_view chat_id) {
    const auto* working = lookup(state.sessions->working_runs, chat_id);
    return working && std::ranges::any_of(*working, [&](std::uint32_t one) {
               return is_known_run(state, chat_id, one);
           });
}

std::vector<ToldRun> claude_runs_told_by_files(const Path& claude_home, const IdSet& chats,
                                               std::optional<std::uint32_t> ended) {
    std::vector<ToldRun> told;
    if (chats.empty()) return told;
    for (const auto& session : claude_files::read_sessions_file(claude_home)) {
        // The missing number is ruled out first, so when `ended` is empty the last comparison
        // excludes nothing.
        if (!chats.contains(session.id) || !session.pid || session.pid == ended) continue;
        const auto row = platform::process_row(*session.pid);
        if (!row) continue;
        const Ancestor process{.pid = *session.pid, .comm = row->executable};
        // The number may have passed to another program since the file was written, so the
        // executable must be judged the agent's own.
        if (!agent_own_process(AgentKind::Claude, std::span(&process, 1))) continue;
        auto run = platform::RunningProcess::of(process.pid, process.comm);
        if (run && !run->has_ended()) told.push_back({session.id, *std::move(run)});
    }
    return told;
}

void note_told_runs(CoreState& state, std::vector<ToldRun> told) {
    for (auto& [chat_id, process] : told) note_run(state, chat_id, std::move(process));
}

}  // namespace pelko::sessions
