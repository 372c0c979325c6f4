#include "core/chats/moved_on.h"

#include "base/json/codec.h"
#include "base/log.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/antigravity/annotations.h"
#include "core/agent_files/antigravity/conversations.h"
#include "core/agent_files/claude/transcript_line.h"
#include "core/agents/antigravity/state.h"
#include "core/agents/claude/own_processes.h"
#include "core/agents/codex/state.h"
#include "core/agents/codex/threads.h"
#include "core/chats/chat_files.h"
#include "core/chats/state.h"
#include "core/deck/cards.h"
#include "core/deck/finished_cards.h"
#include "core/sessions/claude_desktop.h"
#include "core/sessions/held_words.h"
#include "core/sessions/helper_runs.h"
#include "core/sessions/prune.h"
#include "core/sessions/runtime.h"
#include "core/sessions/state.h"
#include "core/store/cards.h"
#include "core/store/finished_card_trail.h"
#include "core/store/sessions.h"

namespace pelko::chats {
namespace {

using enum AgentKind;

constexpr Duration desktop_max_age = 1s;

struct MovedOnCandidate {
    std::string card_id;
    std::string chat_id;
    Timestamp created_at;
    std::optional<AgentKind> agent;
    bool keep_on_next_turn = false;
    std::string codex_thread_id;
    /// When the user replied on it, for a reply that the undo window holds.
    std::optional<Timestamp> replied_at;
    /// The chat's last prompt that its hooks told of.
    std::optional<sessions::HeardPrompt> heard_prompt;
    /// What Pelko gave the chat's agent to say as the user's.
    std::vector<agent_files::PromptGiven> prompts_given;
};

enum class Reason { TypedAfter, Archived };

struct Withdrawal {
    MovedOnCandidate candidate;
    AgentKind agent;
    Reason reason;
    /// When the user typed in the chat's own window, for `Reason::TypedAfter`.
    std::optional<Timestamp> typed_at = std::nullopt;
};

bool is_held(const Store& store, std::string_view card_id) {
    return store.held && store.held->card.id == card_id;
}

/// The card is still the user's to deal with: the undo window holds no answer on it, or one that
/// only puts it off until later.
bool awaits_the_user(const Store& store, std::string_view card_id) {
    return !is_held(store, card_id) || store.held->answer.action == "skip";
}

std::optional<Timestamp> held_answer_time(const Store& store, std::string_view card_id) {
    return is_held(store, card_id) ? std::optional(store.held->answered_at) : std::nullopt;
}

std::optional<sessions::HeardPrompt> heard_prompt(const CoreState& state,
                                                  const std::string& chat_id) {
    if (const auto* hook = lookup(state.codex->hooks, chat_id)) return hook->last_prompt;
    if (const auto* hook = lookup(state.sessions->hooks, chat_id)) return hook->last_prompt;
    return std::nullopt;
}

/// The card as a pass examines it, with what the core knows of its chat now; nothing when the
/// chat's first turn has not come yet.
/// A chat is one agent's, so at most one of them has prompts of Pelko's for it; which one is not
/// known after a restart that kept no record of the chat.
std::vector<agent_files::PromptGiven> prompts_given(const CoreState& state,
                                                    std::string_view chat_id) {
    auto given = codex::prompts_given(state, chat_id);
    return given.empty() ? claude::prompts_given(state, chat_id) : given;
}

std::optional<MovedOnCandidate> moved_on_candidate(const CoreState& state,
                                                   const FinishedCard& card) {
    const auto& chat_id = card.chat_id;
    if (!card.created_at || state.antigravity->editor.awaiting_first_turn.contains(chat_id)) {
        return std::nullopt;
    }
    const auto* notice = lookup(state.cards.notices, card.id);
    std::optional<AgentKind> agent;
    if (const auto* record = state.store.sessions.find(chat_id)) agent = record->session.agent;
    if (state.owned.codex_thread_ids.contains(chat_id)) agent = Codex;
    return MovedOnCandidate{card.id,
                            chat_id,
                            *card.created_at,
                            agent,
                            notice && notice->keep_on_next_turn,
                            codex::thread_id_of(state, chat_id),
                            held_answer_time(state.store, card.id),
                            heard_prompt(state, chat_id),
                            prompts_given(state, chat_id)};
}

/// The finished cards of the deck, then of the skipped list, each in its order, then the held one.
class FinishedCardsFound {
public:
    /// Under the lock: reads only the cards that changed since the trails last followed the lists,
    /// into the room made for them before.
    FinishedCardsFound(const Store& store, MovedOnTrails trails, FinishedCardTrail::Changes room)
        : trails_(std::move(trails)),
          deck_(trails_.deck.follow(store.deck, std::move(room))),
          skipped_(trails_.skipped.follow(store.skipped)),
          held_(store.held ? FinishedCardTrail::finished_card(store.held->card) : std::nullopt) {}

    /// Without it.
    std::vector<const FinishedCard*> cards() {
        trails_.deck.catch_up(std::move(deck_));
        trails_.skipped.catch_up(std::move(skipped_));
        std::vector<const FinishedCard*> found;
        for (const auto* trail : {&trails_.deck, &trails_.skipped}) {
            for (const auto& card : trail->cards()) found.push_back(&card);
        }
        if (held_) found.push_back(&*held_);
        return found;
    }

    MovedOnTrails take_trails() { return std::move(trails_); }

private:
    MovedOnTrails trails_;
    FinishedCardTrail::Changes deck_;
    FinishedCardTrail::Changes skipped_;
    std::optional<FinishedCard> held_;
};

/// Reads the agents' files for one pass.
class Examiner {
public:
    Examiner(Core& core, ById<LastInput> known) : core_(core), known_(std::move(known)) {}

    std::optional<Withdrawal> examine(const FinishedCard& finished) {
        auto candidate = moved_on_candidate(core_.lock(), finished);
        if (!candidate) return std::nullopt;
        auto why = examine(*candidate);
        if (!why) return std::nullopt;
        return Withdrawal{*std::move(candidate), why->agent, why->reason, why->typed_at};
    }

    /// What this pass has read or relied on.
    ById<LastInput> take_inputs() { return std::move(current_); }

private:
    struct Why {
        AgentKind agent;
        Reason reason;
        std::optional<Timestamp> typed_at = std::nullopt;
    };

    std::optional<Why> examine(const MovedOnCandidate& card) {
        const auto file = chat_thread_path(core_, card.chat_id);
        const auto agent = file ? file->agent : card.agent;
        if (agent == Antigravity) return examine_conversation(card);
        const auto typed_at = file ? typed_time(card, *file) : std::nullopt;
        if (typed_at > card.created_at && !outlives_typing(card, *file, *typed_at)) {
            return Why{*agent, Reason::TypedAfter, typed_at};
        }
        const auto last_word = typed_at.value_or(card.created_at);
        if (agent.value_or(Codex) == Codex &&
            codex_files::codex_archive_state(core_.config.codex_home, card.codex_thread_id)
                .archived_after(last_word)) {
            return Why{Codex, Reason::Archived};
        }
        if (agent.value_or(Claude) == Claude && desktop_archive(card).archived_after(last_word)) {
            return Why{Claude, Reason::Archived};
        }
        return std::nullopt;
    }

    /// The editor's sweep sees the user type. This finds the archived ones beyond its short
    /// listing.
    std::optional<Why> examine_conversation(const MovedOnCandidate& card) const {
        const Path& home = core_.config.gemini_home;
        const auto archive = antigravity_files::parse_antigravity_annotations(home, card.chat_id);
        if (!archive.archived) return std::nullopt;
        const auto typed_at = antigravity_files::antigravity_last_user_input(home, card.chat_id);
        if (!archive.archived_after(typed_at.value_or(card.created_at))) return std::nullopt;
        return Why{Antigravity, Reason::Archived};
    }

    /// A prompt that the chat's hook told of was typed by then at the latest, though the agent may
    /// date it later in its file: Codex writes it down after its hook, and may do so after the user
    /// has seen the chat at work and replied on its card. Claude Code dates a prompt a few tens of
    /// milliseconds before its hook when it is idle, but one typed while it works only when it
    /// takes it up, at the end of the turn, after that turn's card has come. The file may be read
    /// without the space around a message, which the hook still has.
    std::optional<Timestamp> typed_time(const MovedOnCandidate& card, const HistoryFile& file) {
        const auto* input = last_input(card, file);
        if (!input || !input->typed_at) return std::nullopt;
        const auto& heard = card.heard_prompt;
        if (heard && text::trim(input->typed_text) == text::trim(heard->text)) {
            return std::min(*input->typed_at, heard->heard_at);
        }
        return input->typed_at;
    }

    /// A prompt that Pelko gave the chat's agent, such as a reply of the user's from one of its
    /// cards, a message or a follow-up, was not typed in the agent at all, and what was typed
    /// before it still counts.
    const LastInput* last_input(const MovedOnCandidate& card, const HistoryFile& file) {
        const auto status = files::status(file.path);
        if (!status) return nullptr;
        const auto& given = card.prompts_given;
        auto& input = known_[card.chat_id];
        if (input.file != file.path || input.file_modified != status->modified ||
            input.given != given) {
            input = {file.path, status->modified, std::nullopt, "", given};
            auto typed = file.agent == Codex
                             ? codex_files::rollout_last_user_message(file.path, given)
                             : claude_files::transcript_last_user_message(file.path, given);
            if (typed) {
                input.typed_at = typed->at;
                input.typed_text = std::move(typed->text);
            }
        }
        return &(current_[card.chat_id] = input);
    }

    /// A notice that is marked to stay does so, but for a reply on it that the undo window holds,
    /// which typing after the reply overtook; in a thread of Codex's desktop application that too
    /// stays. What was typed before the reply was given is what the user replied after.
    static bool outlives_typing(const MovedOnCandidate& card, const HistoryFile& file,
                                Timestamp typed_at) {
        if (!card.keep_on_next_turn) return false;
        return !card.replied_at || typed_at <= *card.replied_at ||
               (file.agent == Codex && codex_files::rollout_session_meta(file.path).kind ==
                                           codex_files::ThreadKind::Desktop);
    }

    agent_files::ArchiveState desktop_archive(const MovedOnCandidate& card) {
        if (!std::exchange(has_read_desktop_, true)) {
            sessions::refresh_desktop_sessions(
                core_, std::min(desktop_max_age, core_.config.refresh_interval / 2));
        }
        return core_.sessions->desktop_sessions.claude_desktop_archive_state(card.chat_id);
    }

    Core& core_;
    ById<LastInput> known_;
    ById<LastInput> current_;
    bool has_read_desktop_ = false;
};

/// In a chat that an agent or Pelko drives, a new prompt does not mean that the user saw the card.
/// A notice that gives back what the user wrote stays in any chat until the user deals with it: a
/// reply on it that the undo window holds is what the typing overtook.
bool is_kept_for_the_user(const CoreState& state, const Card& card, const std::string& chat_id) {
    if (is_kept_notice(state.cards, card) && awaits_the_user(state.store, card.id)) return true;
    return card_flag_lookup(state.cards, card) && (sessions::is_helper_run(state.store, chat_id) ||
                                                   codex::takes_prompts_of_others(state, chat_id));
}

void put_to_rest(CoreState& state, const std::string& chat_id, AgentKind agent) {
    Store& store = state.store;
    auto* record = store.sessions.find(chat_id);
    if (!record || !cards_for_session(store, chat_id).empty()) return;
    if (record->session.state == SessionState::Finished) {
        set_session_state(store, chat_id, SessionState::Idle, wall_now());
    }
    if (record->app_driven || is_active(record->session.state) || agent == Antigravity) return;
    record->dormant = true;
    if (agent == Codex && !state.chats.follow_ups.contains(chat_id) &&
        !store.pins.contains(chat_id) && !state.codex->live.contains(chat_id)) {
        store.sessions.erase(chat_id);
        state.codex->quiet_threads.erase(chat_id);
    }
}

/// Why the words held on a card that the user's typing took away come back: typing before the
/// reply did not overtake it, but had moved the chat on before it could go in.
std::string_view typed_reason(const Withdrawal& withdrawal) {
    const auto& replied_at = withdrawal.candidate.replied_at;
    const auto& typed_at = withdrawal.typed_at;
    const bool typed_first = replied_at && typed_at && *typed_at <= *replied_at;
    return typed_first ? sessions::moved_on_reason : deck::typed_instead_reason;
}

void withdraw(CoreState& state, const Withdrawal& withdrawal) {
    const auto& [candidate, agent, reason, typed_at] = withdrawal;
    const auto* card = find_card(state.store, candidate.card_id);
    // A card keeps its id when the chat ends another turn, and then it is not the one examined.
    if (!card || parse_rfc3339(card->created_at) != candidate.created_at) return;
    // An answer that the user gave during the pass is on its way, and must not be lost.
    if (held_answer_time(state.store, card->id) != candidate.replied_at) return;
    if (reason == Reason::TypedAfter && is_kept_for_the_user(state, *card, candidate.chat_id))
        return;
    // A chat archived in its agent's application still leaves the user's words where they see
    // them: the notice that gave them back stays until the user deals with it.
    if (reason == Reason::Archived && is_kept_notice(state.cards, *card) &&
        awaits_the_user(state.store, card->id))
        return;

    // A reply held on it was overtaken by what the user typed in the chat's own window; the draft
    // of one taken back comes back whichever way the chat moved on.
    const auto unsent = sessions::held_answer_on(state.store, candidate.card_id);
    if (reason == Reason::TypedAfter) {
        sessions::give_back_held_words(state, candidate.card_id, typed_reason(withdrawal));
    }
    if (const auto removed = deck::remove_card(state, candidate.card_id)) {
        const auto why =
            reason == Reason::TypedAfter ? typed_reason(withdrawal) : sessions::moved_on_reason;
        sessions::give_back_draft(state, *removed, unsent, why);
    }
    if (reason == Reason::Archived) put_to_rest(state, candidate.chat_id, agent);
    log_line("pelko: card {} ({}) withdrawn: {}", candidate.card_id, json::name_of(agent),
             reason == Reason::TypedAfter ? "a message was typed in its chat after it"
                                          : "its chat was archived");
}

}  // namespace

void detect_moved_on(Core& core, const StopAsked& stop_asked) {
    auto room = FinishedCardTrail::Changes::with_room();
    auto before = core.lock();
    FinishedCardsFound found(before->store, std::exchange(before->chat_views->moved_on_trails, {}),
                             std::move(room));
    Examiner examiner(core, std::exchange(before->chat_views->last_inputs, {}));
    before.unlock();

    std::vector<Withdrawal> withdrawals;
    for (const auto* card : found.cards()) {
        // The chats not looked at yet are looked at by the next pass.
        if (stop_asked && stop_asked()) break;
        if (auto withdrawal = examiner.examine(*card))
            withdrawals.push_back(*std::move(withdrawal));
    }

    const auto state = core.lock();
    state->chat_views->moved_on_trails = found.take_trails();
    state->chat_views->last_inputs = examiner.take_inputs();
    if (withdrawals.empty()) return;
    for (const auto& withdrawal : withdrawals) withdraw(state, withdrawal);
    sessions::prune_stale_sessions(state);
    publish_core_change(core, state);
}

}  // namespace pelko::chats
