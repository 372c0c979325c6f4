#include "core/agents/claude/own_processes.h"

#include "base/files.h"
#include "base/runtime.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/claude/locations.h"
#include "core/agent_files/claude/transcript_line.h"
#include "core/agents/claude/account_files.h"
#include "core/agents/claude/accounts.h"
#include "core/agents/claude/driven_chat.h"
#include "core/agents/claude/state.h"
#include "core/deck/finished_cards.h"
#include "core/sessions/state.h"
#include "core/state/prompts_given.h"

namespace pelko::claude {
namespace {

/// The prompt of a routine is nothing that the user would have to type again.
bool is_routine_run(const CoreState& state, std::string_view chat_id) {
    return contains(std::views::values(state.routine_runs), chat_id);
}

/// The notes that the state file keeps for the chat's process: those that Claude Code has not taken
/// up, but for a routine's prompt and the follow-up that its queue keeps while it is being sent.
std::vector<UserNote> saved_notes(const CoreState& state, std::string_view chat_id,
                                  const ClaudeProcess& process) {
    auto notes = process.unsent_notes();
    if (process.opening_note && is_routine_run(state, chat_id))
        std::erase_if(notes,
                      [&](const UserNote& note) { return note.words == *process.opening_note; });
    std::erase_if(notes, [&](const UserNote& note) {
        const auto* entry = state.sessions->words.find(note.words);
        return entry && follow_ups::is_saved_in_its_queue(state, *entry);
    });
    return notes;
}

}  // namespace

OwnProcess own_process(const CoreState& state, std::string_view chat_id) {
    const auto* process = lookup(state.claude->processes, chat_id);
    if (!process) return OwnProcess::None;
    return process->input_open ? OwnProcess::Listening : OwnProcess::Ending;
}

void send_note_process(Core& core, CoreState& state, std::string_view chat_id, std::string text,
                       SendMode mode, std::optional<sessions::Words::Id> words,
                       std::optional<std::string> follow_up) {
    auto chat = DrivenChat::find(core, state, chat_id);
    if (!chat) return;
    chat->send_note(std::move(text), mode, words, std::move(follow_up));
    chat->set_state(SessionState::Working);
    signal_thread_changed(core, chat_id);
}

std::vector<agent_files::PromptGiven> prompts_given(const CoreState& state,
                                                    std::string_view chat_id) {
    return prompts_of_chat(state.claude->given_prompts, chat_id);
}

std::uint64_t prompts_given_changes(const CoreState& state) {
    return state.claude->prompts_noted;
}

void save_prompts_given(const CoreState& state, Persisted& saved) {
    save_given_prompts(state.claude->given_prompts, saved.claude_prompts_given);
}

void restore_prompts_given(CoreState& state,
                           Persisted::ByChat<std::vector<PersistedGivenPrompt>> saved,
                           Timestamp now) {
    restore_given_prompts(state, state.claude->given_prompts, std::move(saved), now);
}

void stop_own_process(Core& core, CoreState& state, std::string_view chat_id) {
    if (auto chat = DrivenChat::find(core, state, chat_id)) chat->stop();
    signal_thread_changed(core, chat_id);
}

bool send_in_place_of_answer(Core& core, CoreState& state, std::string_view chat_id,
                             std::string_view card_id, std::string text) {
    auto chat = DrivenChat::find(core, state, chat_id);
    const auto* open = lookup(state.sessions->open_requests, card_id);
    const bool instead = !state.shutting_down && chat && chat->process.input_open &&
                         chat->process.turn_running && !chat->process.interrupting && open &&
                         open->request.chat_id == chat_id && is_own_request(*open);
    // The message refuses the turn's requests as it interrupts the turn.
    if (instead) send_note_process(core, state, chat_id, std::move(text), SendMode::Interrupt);
    return instead;
}

void interrupt_own_process(CoreState& state, std::string_view chat_id) {
    if (auto* process = lookup(state.claude->processes, chat_id)) {
        process->interrupt(ClaudeProcess::QueuedNotes::Keep);
    }
}

void close_claude_input(Core& core, CoreState& state, std::string_view chat_id) {
    auto chat = DrivenChat::find(core, state, chat_id);
    if (chat && !chat->process.turn_running) chat->close();
}

follow_ups::TurnAbilities turn_abilities(const CoreState& state, const SessionRecord& record) {
    if (const auto* process = lookup(state.claude->processes, record.id())) {
        if (!process->input_open || !process->turn_running || process->interrupting) return {};
        return {.may_wait = true,
                .may_steer = true,
                .may_interrupt = !sessions::has_open_request(state, record.id()),
                .turn_key = std::to_string(process->auth_seq)};
    }
    if (!record.interjectable || record.app_driven) return {};
    const auto* hook = lookup(state.sessions->hooks, record.id());
    return {.may_wait = true,
            .may_steer = true,
            .may_interrupt = true,
            .interrupts_at_tool = true,
            .turn_key = hook ? hook->prompt_id.value_or("") : ""};
}

std::optional<std::vector<Completion>> live_commands(const CoreState& state,
                                                     std::string_view chat_id) {
    const auto* process = lookup(state.claude->processes, chat_id);
    return process ? process->commands : std::nullopt;
}

void save_unsent_notes(const CoreState& state, Persisted& saved) {
    const auto& words = state.sessions->words;
    const auto save_denial = [&](const std::string& chat_id, const UserNote& note) {
        auto& texts = saved.pending_desktop_replies[chat_id];
        saved.claude_denials[chat_id].push_back(
            {.place = std::uint32_t(texts.size()), .call_id = note.uuid});
        texts.push_back(words.find(note.words)->text);
    };
    for (const auto& [chat_id, process] : state.claude->processes) {
        auto notes = saved_notes(state, chat_id, process);
        // The message of each denial goes on its own, as the chat's transcript may show that Claude
        // Code wrote it down for its model before Pelko ended.
        std::erase_if(notes, [&](const UserNote& note) {
            const auto* entry = words.find(note.words);
            if (!entry || text::is_blank(entry->text) ||
                !(contains(process.denials, note.uuid, &UserNote::uuid) ||
                  contains(process.shown_denials, note.uuid, &UserNote::uuid))) {
                return false;
            }
            save_denial(chat_id, note);
            return true;
        });
        auto written = joined_texts(words, notes);
        if (written.empty()) continue;
        // Notes held for the end of an interrupted turn have not been written to Claude Code.
        const auto is_held = [&](const UserNote& note) {
            return std::ranges::any_of(
                process.held, [&](const UserNote& held) { return held.words == note.words; });
        };
        if (std::ranges::all_of(notes, is_held)) {
            save_unsent_reply(saved, chat_id, std::move(written));
        } else {
            saved.pending_desktop_replies[chat_id].push_back(std::move(written));
        }
    }
    // And those of processes that a quit has ended.
    for (const auto& [chat_id, kept] : state.claude->denials_at_quit) {
        for (const UserNote& note : kept) {
            const auto* entry = words.find(note.words);
            if (entry && !text::is_blank(entry->text)) save_denial(chat_id, note);
        }
    }
}

bool awaits_written_denials(const CoreState& state) {
    return std::ranges::any_of(
        std::views::values(state.claude->processes), [](const ClaudeProcess& process) {
            return process.input_open &&
                   !(process.denials.empty() && process.shown_denials.empty());
        });
}

void keep_unconfirmed_denials(CoreState& state) {
    for (auto& [chat_id, process] : state.claude->processes) {
        // Those on its input too: it reads them as it ends, and may write them down.
        for (auto* denials : {&process.denials, &process.shown_denials}) {
            if (denials->empty()) continue;
            auto& kept = state.claude->denials_at_quit[chat_id];
            std::ranges::move(std::exchange(*denials, {}), std::back_inserter(kept));
        }
    }
}

void abandon_own_processes(Core& core, CoreState& state) {
    for (auto& [chat_id, process] : state.claude->processes) {
        auto chat = *DrivenChat::find(core, state, chat_id);
        chat.close();
        if (auto* record = chat.record()) record->app_driven = false;
        chat.give_back_on_close(chat.without_routine_prompt(process.take_unsent_notes()));
        // Claude Code has the one that it was at work on.
        chat.settle_turn_note();
    }
    state.claude->processes.clear();
}

namespace {

/// How much of the end of a transcript shows what Claude Code wrote down as Pelko ended.
constexpr size_t transcript_tail_bytes = 4 << 20;

}  // namespace

std::set<std::string> denials_written_down(Core& core, std::string_view chat_id) {
    std::vector<std::pair<std::string, std::string>> shown;  // Each call's id, and the words.
    std::string cwd;
    std::optional<Path> account_folder;  // Of the account that the process runs under.
    std::optional<std::string> known;    // The path that the chat's record has for its transcript.
    {
        const auto state = core.lock();
        const auto* process = lookup(state->claude->processes, chat_id);
        if (!process) return {};
        for (const auto* denials : {&process->denials, &process->shown_denials}) {
            for (const UserNote& note : *denials) {
                if (const auto* entry = state->sessions->words.find(note.words))
                    shown.emplace_back(note.uuid, entry->text);
            }
        }
        const auto* options = lookup(state->owned.claude, chat_id);
        const auto* record = state->store.sessions.find(chat_id);
        if (!options && !record) return {};
        cwd = options ? options->cwd : record->session.cwd;
        account_folder = claude_account_folder(core.config, process->account_id);
        if (record) known = record->transcript;
    }
    if (shown.empty()) return {};
    return run_blocking([&] {
        std::set<std::string> written;
        const auto transcript = claude_files::find_claude_transcript(
            core.config.claude_home, account_folder, cwd, chat_id, known);
        if (!transcript) return written;
        const auto tail = files::read_tail(*transcript, transcript_tail_bytes);
        if (!tail) return written;
        for (const auto& [call_id, words] : shown) {
            if (claude_files::call_result_gives(*tail, call_id, words)) written.insert(call_id);
        }
        return written;
    });
}

namespace {

/// Where a chat that Pelko ran may keep its transcript, as the start after a kill can tell: a chat
/// that Pelko started saved the folder of its account. One that Pelko resumed but did not start has
/// no options saved, and its process may have run under any of the accounts: its transcript is
/// found by the chat's id, under the Claude home and in the folder of each account. A chat can have
/// a copy in more than one of them (one from before it moved to another account), and only that of
/// the process that Pelko ran shows its denials: each is looked through.
std::vector<Path> saved_chat_transcripts(const CoreConfig& config, const std::string& chat_id,
                                         const PersistedOwnedOpts* owned) {
    const std::string_view cwd = owned ? std::string_view(owned->cwd) : std::string_view();
    std::vector<Path> found;
    const auto look_in = [&](const Path& home) {
        if (auto path = claude_files::claude_transcript_path(home, cwd, chat_id))
            found.push_back(std::move(*path));
    };
    look_in(config.claude_home);
    if (owned) {
        if (owned->claude_config_dir) look_in(*owned->claude_config_dir);
        return found;
    }
    for (const auto& account : load_claude_accounts(config))
        look_in(account_folder(config, account.id));
    return found;
}

}  // namespace

Persisted::ByChat<std::set<std::uint32_t>> saved_denials_written(
    const CoreConfig& config, const Persisted& saved,
    const Persisted::ByChat<PersistedOwnedOpts>& owned_chats) {
    Persisted::ByChat<std::set<std::uint32_t>> found;
    for (const auto& [chat_id, denials] : saved.claude_denials) {
        const auto* texts = lookup(saved.pending_desktop_replies, chat_id);
        if (!texts) continue;
        for (const auto& transcript :
             saved_chat_transcripts(config, chat_id, lookup(owned_chats, chat_id))) {
            const auto tail = files::read_tail(transcript, transcript_tail_bytes);
            if (!tail) continue;
            for (const auto& denial : denials) {
                if (denial.place < texts->size() &&
                    claude_files::call_result_gives(*tail, denial.call_id,
                                                    (*texts)[denial.place])) {
                    found[chat_id].insert(denial.place);
                }
            }
        }
    }
    return found;
}

}  // namespace pelko::claude
