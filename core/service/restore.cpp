#include "core/service/restore.h"

#include <algorithm>

#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/antigravity/conversations.h"
#include "core/agents/antigravity/cli/lifetime.h"
#include "core/agents/claude/own_processes.h"
#include "core/agents/codex/replies.h"
#include "core/agents/codex/threads.h"
#include "core/follow_ups/queue.h"
#include "core/service/repair.h"
#include "core/state/session_records.h"
#include "core/store/cards.h"
#include "core/store/saving.h"

namespace pelko::service {
namespace {

/// The cards of chats that an agent started are of no use once that agent's run is over.
bool survives_restart(const Persisted& saved, const Card& card) {
    const auto* notice = lookup(saved.notice_cards, card.id);
    if (card.routine || (notice && notice->keep_on_next_turn)) return true;
    const auto* helper = card.session_id ? lookup(saved.helpers, *card.session_id) : nullptr;
    return !(helper ? helper->started_by : card.started_by);
}

/// The media index does not outlive the process; the files are registered again later.
void forget_media_ids(Card& card) {
    if (!card.files) return;
    for (FileRef& file : *card.files) {
        file.id.clear();
        file.gone = true;
    }
}

void sift_cards(Persisted& saved) {
    for (auto* cards : {&saved.deck, &saved.skipped}) {
        std::erase_if(*cards, [&](const Card& card) { return !survives_restart(saved, card); });
        std::ranges::for_each(*cards, forget_media_ids);
    }
    if (saved.held && !survives_restart(saved, saved.held->card)) saved.held.reset();
}

template <class T>
ById<T> by_id(std::map<std::string, T>& saved) {
    ById<T> entries;
    entries.merge(saved);
    return entries;
}

void restore_owned_chat(OwnedChats& owned, const std::string& chat_id, PersistedOwnedOpts options,
                        Timestamp now) {
    if (!options.last_used) options.last_used = now;
    if (options.agent == AgentKind::Claude) {
        if (!options.permission_mode) options.permission_mode = "default";
        if (!options.claude_use) options.claude_use = "terminal";
        owned.claude[chat_id] = std::move(options);
    } else if (options.agent == AgentKind::Codex) {
        if (options.codex_thread_id) owned.codex_thread_ids[chat_id] = *options.codex_thread_id;
        owned.codex[chat_id] = std::move(options);
    } else if (is_agy_cli_id(chat_id)) {
        owned.agy_cli[chat_id] = std::move(options);
    } else if (options.model) {
        owned.antigravity_models[chat_id] = *options.model;
    }
}

/// The record of a chat whose process ended with the last run.
SessionRecord ended_session(const std::string& chat_id, AgentKind agent, const std::string& cwd,
                            Timestamp now) {
    auto record = new_session_record({.id = chat_id, .agent = agent, .cwd = cwd, .since = now});
    record.closed = agent != AgentKind::Antigravity;
    return record;
}

/// The title that the chat had when the state was saved: its routine's name, the one kept with its
/// options or with its queue, else the one that its cards show, which is all that a file of an
/// older version keeps. Its agent's files may not have it, or not yet.
std::optional<std::string> restored_title(const std::vector<const Card*>& cards,
                                          const PersistedOwnedOpts& options,
                                          const PersistedFollowUps* follow_ups) {
    if (!cards.empty() && cards.front()->routine) return cards.front()->routine->name;
    if (auto title = text::non_blank(options.title)) return title;
    if (follow_ups && text::non_blank(follow_ups->title)) return follow_ups->title;
    for (const Card* card : cards) {
        if (auto title = text::non_blank(card->session_title)) return title;
    }
    return std::nullopt;
}

/// Only for a chat that something still refers to.
void restore_owned_session(Store& store, const std::string& chat_id,
                           const PersistedOwnedOpts& options, const PersistedFollowUps* follow_ups,
                           Timestamp now) {
    const auto cards = cards_for_session(std::as_const(store), chat_id);
    const bool in_use = follow_ups || store.pins.contains(chat_id) || !cards.empty();
    if (!in_use || options.cwd.empty()) return;

    auto record = ended_session(chat_id, options.agent, options.cwd, now);
    record.replyable = record.closed;
    record.title = restored_title(cards, options, follow_ups);
    upsert_session_record(store, std::move(record));
}

void restore_follow_ups(CoreState& state, const std::string& chat_id, PersistedFollowUps saved,
                        Timestamp now) {
    if (saved.queue.items.empty()) return;
    if (!state.store.sessions.contains(chat_id)) {
        auto record = ended_session(chat_id, saved.agent, saved.cwd, now);
        record.title = std::move(saved.title);
        upsert_session_record(state.store, std::move(record));
    }
    // Nothing is sent by itself after a restart, least of all what may have been sent already.
    follow_ups::pause_follow_ups(saved.queue);
    state.chats.follow_ups[chat_id] = std::move(saved.queue);
}

/// What the start knows of the agent behind a chat, before any record of it is made: Codex, when
/// nothing names another. Looks among the Antigravity editor's conversations on disk.
AgentKind restored_agent(const CoreConfig& config, const CoreState& state,
                         const std::string& chat_id,
                         const Persisted::ByChat<PersistedFollowUps>& follow_ups) {
    if (const auto* options = state.owned.find(chat_id)) return options->agent;
    if (state.owned.codex_thread_ids.contains(chat_id)) return AgentKind::Codex;
    for (const Card* card : cards_for_session(state.store, chat_id)) {
        if (card->agent) return *card->agent;
    }
    if (const auto* saved = lookup(follow_ups, chat_id)) return saved->agent;
    // A reply to one of its conversations that Pelko did not start, once sent, leaves no card.
    if (config.follows_antigravity_editor() &&
        antigravity_files::antigravity_conversation_listed(config.gemini_home, chat_id)) {
        return AgentKind::Antigravity;
    }
    return AgentKind::Codex;
}

}  // namespace

bool restore_state(const CoreConfig& config, CoreState& state, Persisted saved) {
    const Timestamp now = wall_now();
    sift_cards(saved);
    state.cards.records = by_id(saved.card_records);
    state.cards.notices = by_id(saved.notice_cards);
    state.cards.rereads = by_id(saved.rereads);
    state.chats.last_messages = by_id(saved.messages);
    const auto owned_chats = std::move(saved.owned_opts);
    for (const auto& [chat_id, options] : owned_chats) {
        restore_owned_chat(state.owned, chat_id, options, now);
    }

    const auto held = std::move(saved.held);
    // What Codex wrote down as handed on to its model reached it, though that run never heard so.
    const auto handed_on = codex::saved_words_handed_on(saved);
    // And what Claude Code wrote down as a denial's message, of Pelko's own Claude Code.
    const auto denials_written = claude::saved_denials_written(config, saved, owned_chats);
    const auto unconfirmed = std::move(saved.pending_desktop_replies);
    const auto unsent = std::move(saved.unsent_desktop_replies);
    auto follow_ups = std::move(saved.follow_ups);
    auto codex_prompts = std::move(saved.codex_prompts_given);
    auto claude_prompts = std::move(saved.claude_prompts_given);
    store_restore(state.store, std::move(saved), now);
    // After the cards, since those given since a chat's oldest card stay known.
    codex::restore_prompts_given(state, std::move(codex_prompts), now);
    claude::restore_prompts_given(state, std::move(claude_prompts), now);

    for (const auto& [chat_id, texts] : unconfirmed) {
        const auto agent = restored_agent(config, state, chat_id, follow_ups);
        const auto* never_sent = lookup(unsent, chat_id);
        const auto* found = lookup(handed_on, chat_id);
        const auto* written = lookup(denials_written, chat_id);
        for (std::uint32_t place = 0; place < texts.size(); ++place) {
            if ((found && found->handed_on.contains(place)) ||
                (written && written->contains(place))) {
                continue;
            }
            if ((never_sent && contains(*never_sent, place)) ||
                (found && found->dropped.contains(place))) {
                restore_unsent_reply(state, chat_id, agent, texts[place], now);
            } else {
                restore_inflight_reply(state, chat_id, agent, texts[place], now);
            }
        }
    }
    if (held) restore_held_reply(state, *held, now);

    for (const auto& [chat_id, options] : owned_chats) {
        if (state.owned.agy_cli.contains(chat_id)) continue;
        restore_owned_session(state.store, chat_id, options, lookup(follow_ups, chat_id), now);
    }
    antigravity::restore_agy_cli_sessions(config, state, now);
    repair_restored_cards(state, antigravity_last_messages(config, state));
    for (auto& [chat_id, queue] : follow_ups) {
        restore_follow_ups(state, chat_id, std::move(queue), now);
    }
    return held || !unconfirmed.empty();
}

}  // namespace pelko::service
