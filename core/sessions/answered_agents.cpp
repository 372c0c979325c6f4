#include "core/sessions/answered_agents.h"

#include "base/files.h"
#include "base/runtime.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/claude/transcript_line.h"
#include "core/agent_files/codex/rollout_records.h"
#include "core/deck/finished_cards.h"
#include "core/sessions/chat_runs.h"
#include "core/sessions/hook_chats.h"
#include "core/sessions/live_sessions.h"
#include "core/sessions/open_requests.h"
#include "core/sessions/origin.h"
#include "core/sessions/prune.h"
#include "core/sessions/state.h"
#include "core/sessions/upcalls.h"
#include "core/store/sessions.h"

namespace pelko::sessions {
namespace {

/// An agent's own process stands no further above its hook than this.
constexpr size_t own_process_depth = 3;

/// The agent's own process among the processes nearest above `hook`, as the system names them now.
std::optional<Ancestor> own_process_above(AgentKind agent, std::uint32_t hook) {
    std::vector<Ancestor> chain;
    auto row = platform::process_row(hook);
    while (row && row->ppid > 1 && chain.size() < own_process_depth) {
        row = platform::process_row(row->ppid);
        if (row) chain.push_back({.pid = row->pid, .comm = row->executable});
    }
    return agent_own_process(agent, chain);
}

/// How much of the end of its history file tells whether an agent that ended took the answer that
/// its hook wrote: if it did, it wrote so a moment before it ended.
constexpr size_t history_tail_bytes = 4 << 20;
/// How much of the start of the words the answer must show: an agent may shorten a long result.
constexpr size_t shown_chars = 200;
/// How often the history of a followed agent is looked at while words that its hooks wrote wait
/// there: once it shows them, they need not wait for the agent's next step or end.
constexpr auto history_look_interval = 3s;

/// Words that a hook wrote to a followed agent, and where that agent keeps its history.
struct WrittenWords {
    Words::Id id = 0;
    std::string text;
    AgentKind agent = AgentKind::Claude;
    std::optional<Path> history;
};

/// What waits at `Written` for the chats of the followed agent `pid`: what was written to it, not
/// to another process that runs one of those chats beside it.
std::vector<WrittenWords> written_words(const CoreState& state, std::uint32_t pid) {
    std::vector<WrittenWords> found;
    const auto* chats = lookup(state.sessions->answered_agents, pid);
    if (!chats) return found;
    const auto& record_of_words = state.sessions->words;
    for (const auto& chat_id : *chats) {
        const auto* record = state.store.sessions.find(chat_id);
        for (const auto id : record_of_words.of_chat(chat_id, Words::Stage::Written)) {
            const auto to = record_of_words.find(id)->written_to;
            if (to && *to != AgentProcess{pid}) continue;
            auto& words =
                found.emplace_back(WrittenWords{.id = id, .text = record_of_words.find(id)->text});
            if (!record) continue;
            words.agent = record->session.agent;
            if (record->transcript) words.history = Path(*record->transcript);
        }
    }
    return found;
}

/// Whether the agent's history shows the result of a tool call that carries the words: then it
/// took them. Only the last turn counts, as a turn that began since would have run its hooks,
/// which tell that it went on: the same words refused before are not these. Reads the file.
bool history_shows(const WrittenWords& words) {
    const auto shown = text::first_chars(text::trim(words.text), shown_chars);
    if (shown.empty()) return true;
    const auto is_whole = shown.size() == text::trim(words.text).size()
                              ? messages::WordsShown::Whole
                              : messages::WordsShown::Start;
    if (!words.history) return false;
    const auto tail = files::read_tail(*words.history, history_tail_bytes);
    if (!tail) return false;
    if (words.agent != AgentKind::Codex)
        return claude_files::last_turn_gives(*tail, shown, is_whole);
    json::Parser parser;
    bool found = false;
    for (const auto line : text::lines(*tail)) {
        const auto record = parser.parse_within_limits(line);
        if (codex_files::starts_turn(record)) found = false;
        found |= codex_files::call_output_holds(record, shown, is_whole);
    }
    return found;
}

/// Whether the history of each agent shows that it took the words. Reads files.
std::vector<bool> histories_show(const std::vector<WrittenWords>& written) {
    std::vector<bool> shown;
    if (written.empty()) return shown;
    run_blocking([&] {
        for (const auto& words : written) shown.push_back(history_shows(words));
    });
    return shown;
}

/// Settles the words that hooks wrote to an agent that has ended: delivered where its history
/// showed that it took them, and otherwise given back, as the session ended first. True when the
/// record changed.
bool settle_written_words(CoreState& state, const std::vector<WrittenWords>& written,
                          const std::vector<bool>& shown) {
    bool changed = false;
    auto& record = state.sessions->words;
    for (size_t index = 0; index < written.size(); ++index) {
        changed |= shown[index]
                       ? record.delivered(written[index].id)
                       : record.give_back(state, written[index].id, deck::session_gone_reason);
    }
    return changed;
}

/// Delivers the words that hooks wrote to the followed agent `pid` which its history shows that it
/// took. Reads the histories again only once they have grown, as a stopped agent writes nothing.
void deliver_shown_words(Core& core, std::uint32_t pid, std::map<Path, std::uint64_t>& sizes) {
    const auto written = written_words(core.lock(), pid);
    if (written.empty()) return;
    std::vector<Words::Id> shown;
    run_blocking([&] {
        std::set<Path> grown;
        for (const auto& words : written) {
            if (!words.history) continue;
            const auto status = files::status(*words.history);
            if (status && std::exchange(sizes[*words.history], status->size) != status->size) {
                grown.insert(*words.history);
            }
        }
        for (const auto& words : written) {
            if (grown.contains(words.history.value_or(Path())) && history_shows(words)) {
                shown.push_back(words.id);
            }
        }
    });
    auto state = core.lock();
    bool changed = false;
    for (const auto id : shown) changed |= state->sessions->words.delivered(id);
    if (!changed) return;
    publish_core_change(core, state);
    state.unlock();
    flush_persist_now(core);
}

/// Waits until the followed process ends, looking meanwhile at its history now and then for the
/// words that hooks wrote it.
void wait_for_end_of_followed(Core& core, const platform::RunningProcess& process) {
    TaskGroup race;
    const Task end = race.spawn("answered agent's end", [&] { process.wait_for_end(); });
    race.spawn("answered agent's history", [&] {
        std::map<Path, std::uint64_t> sizes;
        while (true) {
            sleep_for(history_look_interval);
            deliver_shown_words(core, process.pid(), sizes);
        }
    });
    end.join();
}

/// The processes of Claude Code's besides the followed one, `pid`, that say in its sessions folder
/// that they run one of its Claude Code chats: one that runs it in a second terminal may not have
/// spoken through its hooks since Pelko started.
std::vector<ToldRun> other_claude_runs(Core& core, std::uint32_t pid) {
    IdSet chats;
    {
        const auto state = core.lock();
        const auto* followed = lookup(state->sessions->answered_agents, pid);
        if (!followed) return {};
        for (const auto& chat_id : *followed) {
            const auto* record = state->store.sessions.find(chat_id);
            if (record && record->session.agent == AgentKind::Claude) chats.insert(chat_id);
        }
    }
    if (chats.empty()) return {};
    return run_blocking(
        [&] { return claude_runs_told_by_files(core.config.claude_home, chats, pid); });
}

/// Follows `process` for the chat, by the task that follows it already for another chat if there
/// is one: each process has a single follower.
void follow_agent(Core& core, CoreState& state, std::string chat_id,
                  platform::RunningProcess process) {
    auto& chats = state.sessions->answered_agents[process.pid()];
    const bool is_followed = !chats.empty();
    chats.insert(std::move(chat_id));
    if (is_followed) return;
    core.tasks.spawn("answered agent", [&core, process = std::move(process)] {
        wait_for_end_of_followed(core, process);
        const auto written = written_words(core.lock(), process.pid());
        const auto shown = histories_show(written);
        auto told = other_claude_runs(core, process.pid());
        auto state = core.lock();
        const auto found = state->sessions->answered_agents.extract(process.pid());
        if (found.empty()) return;
        note_told_runs(state, std::move(told));
        // A chat whose session ended before its agent did was kept for the words that waited for
        // the agent: once they are settled, nothing may keep it.
        const bool kept_past_its_end = std::ranges::any_of(found.mapped(), [&](const auto& id) {
            const auto* record = state->store.sessions.find(id);
            return record && record->closed;
        });
        // Before any words come back: the notices that give them back then offer the reply that
        // now resumes the chat, from the moment they appear.
        for (const auto& chat_id : found.mapped()) {
            if (!runs_elsewhere(state, chat_id, process.pid()))
                close_ended_claude_chat(state, chat_id);
        }
        bool changed = settle_written_words(state, written, shown);
        for (const auto& chat_id : found.mapped()) {
            // Another process runs the chat still, as a second terminal does: the chat, and what
            // waits for its agent's next step, are that one's, but for a reply that this one was
            // woken to ask for.
            if (runs_elsewhere(state, chat_id, process.pid())) {
                changed |= give_back_reply_woken_in(state, chat_id, process.pid(), wall_now());
                continue;
            }
            if (!settle_chat_of_ended_agent(state, chat_id)) continue;
            changed = true;
            // Gone at work, and no other process took the chat up since: as for a kept agent, a
            // reply to the chat is not left for a run that never comes.
            if (!state->sessions->hook_agents.contains(chat_id))
                state->sessions->ended_hook_agents.insert(chat_id);
        }
        if (kept_past_its_end) changed |= prune_stale_sessions(state);
        if (!changed) return;
        // What came back is on disk at once, as the words that it gives back leave the file.
        publish_core_change(core, state);
        state.unlock();
        flush_persist_now(core);
    });
}

}  // namespace

std::optional<platform::RunningProcess> agent_above_hook(AgentKind agent, std::uint32_t hook) {
    const auto own = own_process_above(agent, hook);
    auto process = own ? platform::RunningProcess::of(own->pid, own->comm) : std::nullopt;
    if (!process) return std::nullopt;
    // Asked again once it is held: had its number passed to another process between the two
    // looks, that process would not stand above the hook. One that ended meanwhile stands above it
    // no more, and tells truly that the agent has gone.
    const auto again = own_process_above(agent, hook);
    if ((!again || again->pid != own->pid) && !process->has_ended()) return std::nullopt;
    return process;
}

std::optional<platform::RunningProcess> told_agent(AgentKind agent,
                                                   std::span<const Ancestor> told) {
    const auto own = agent_own_process(agent, told);
    // A number that has passed to another program since is not taken for the agent's.
    auto process = own ? platform::RunningProcess::of(own->pid, own->comm) : std::nullopt;
    if (!process || process->has_ended()) return std::nullopt;
    // Nor one that has passed to another run of the same program, which another process started.
    const auto parent = std::ranges::find(told, *own) + 1;
    if (parent < told.end()) {
        const auto row = platform::process_row(own->pid);
        if (!row || row->ppid != parent->pid) return std::nullopt;
    }
    // Read while it ran, the row was its own.
    if (process->has_ended()) return std::nullopt;
    return process;
}

void follow_answered_agent(Core& core, std::string chat_id, platform::RunningProcess process) {
    follow_agent(core, core.lock(), std::move(chat_id), std::move(process));
}

void keep_agent_of_chat(Core& core, CoreState& state, std::string_view chat_id,
                        platform::RunningProcess agent) {
    auto& kept = state.sessions->hook_agents;
    // The processes that ended with nothing left for them go, so that a chat whose agent was
    // killed at work holds no descriptor for good.
    // Their chats still tell that the agent ended, so that a reply to one is not left for a run
    // that never comes.
    std::erase_if(kept, [&](const auto& entry) {
        if (!entry.second.has_ended()) return false;
        state.sessions->ended_hook_agents.insert(entry.first);
        return true;
    });
    erase_id(state.sessions->ended_hook_agents, chat_id);
    if (const auto found = kept.find(chat_id); found != kept.end()) {
        found->second = std::move(agent);
    } else {
        kept.emplace(std::string(chat_id), std::move(agent));
    }
    follow_agent_of_waiting_words(core, state, chat_id);
}

bool knows_agent_of_chat(const CoreState& state, std::string_view chat_id) {
    // Not one that follows the chat: that may be a process that has gone on with another chat
    // since, while this one was taken up again in a process of its own.
    const auto& kept = state.sessions->hook_agents;
    const auto found = kept.find(chat_id);
    return found != kept.end() && !found->second.has_ended();
}

bool kept_agent_of_chat_ended(const CoreState& state, std::string_view chat_id) {
    const auto* kept = lookup(state.sessions->hook_agents, chat_id);
    return kept ? kept->has_ended() : state.sessions->ended_hook_agents.contains(chat_id);
}

bool agent_of_chat_ended(const CoreState& state, std::string_view chat_id) {
    // The one kept is only the last that a hook was answered at once above: another process of the
    // chat's, such as a second terminal, may run it still.
    return kept_agent_of_chat_ended(state, chat_id) && !runs_somewhere(state, chat_id);
}

bool settle_chat_of_ended_agent(CoreState& state, std::string_view chat_id) {
    const auto* record = state.store.sessions.find(chat_id);
    if (!record || record->app_driven || has_open_request(state, chat_id)) return false;
    const auto now = wall_now();
    bool changed = false;
    auto* hook = lookup(state.sessions->hooks, chat_id);
    if (const auto unsent = hook ? take_pending_words(state, *hook) : std::nullopt) {
        deck::session_ended_card(state, chat_id, deck::session_gone_reason, unsent->text, now,
                                 answered_by(unsent));
        changed = true;
    }
    if (const auto words = state.up.sessions->take_next_step_words(state, chat_id);
        words && (words->answered || !text::is_blank(words->text))) {
        const auto* answered = words->answered ? &*words->answered : nullptr;
        deck::post_undelivered_reply(state, chat_id, deck::session_gone_reason, words->text, now,
                                     answered);
        changed = true;
    }
    if (record->session.state == SessionState::Working) {
        set_session_state(state.store, chat_id, SessionState::Idle, now);
        changed = true;
    }
    // No turn of that agent's will end, nor take up what the user queued for the chat.
    if (holds_session_notes(state, chat_id)) {
        release_session_notes(state, chat_id);
        changed = true;
    }
    return changed;
}

void close_ended_claude_chat(CoreState& state, std::string_view chat_id) {
    auto* record = state.store.sessions.find(chat_id);
    if (record && record->session.agent == AgentKind::Claude && !record->app_driven &&
        !is_driven(state, chat_id)) {
        record->closed = true;
    }
}

void let_go_of_agent_of_chat(CoreState& state, std::string_view chat_id) {
    erase_id(state.sessions->hook_agents, chat_id);
    erase_id(state.sessions->ended_hook_agents, chat_id);
}

void let_go_of_ended_run_of_chat(CoreState& state, std::string_view chat_id,
                                 std::optional<std::uint32_t> ended) {
    auto& kept = state.sessions->hook_agents;
    const auto found = kept.find(chat_id);
    if (found == kept.end()) return;
    // As for the processes that keeping another finds ended: the chat still tells that its agent
    // ended.
    if (found->second.has_ended()) {
        state.sessions->ended_hook_agents.insert(found->first);
    } else if (found->second.pid() != ended) {
        return;
    }
    kept.erase(found);
}

void follow_agent_of_waiting_words(Core& core, CoreState& state, std::string_view chat_id) {
    auto& kept = state.sessions->hook_agents;
    const auto found = kept.find(chat_id);
    if (found == kept.end() || !state.sessions->words.holds_for(chat_id, Words::Stage::NextStep)) {
        return;
    }
    auto process = std::move(found->second);
    kept.erase(found);
    follow_agent(core, state, std::string(chat_id), std::move(process));
}

}  // namespace pelko::sessions
