/*
 * Rebuilds the chats' records at the start, from saved options, cards and thread files, and winds
 * the turns down at the end. The waits and the saving of prompts look at the sessions in the
 * state, so they only have something to work on until abandon_cli_turns empties that map. The
 * count of running tools is kept beside the map, so it can still be waited for afterwards. Live
 * threads are saved apart from all this, from the chat state.
 */
#include "core/agents/antigravity/cli/lifetime.h"

#include "base/runtime.h"
#include "core/agents/antigravity/cli/acp_transport.h"
#include "core/agents/antigravity/cli/chats.h"
#include "core/agents/antigravity/cli/history.h"
#include "core/agents/antigravity/cli/requests.h"
#include "core/agents/antigravity/cli/thread.h"
#include "core/agents/antigravity/state.h"
#include "core/deck/finished_cards.h"
#include "core/follow_ups/delivery.h"
#include "core/sessions/prune.h"
#include "core/sessions/state.h"
#include "core/state/session_records.h"
#include "core/store/cards.h"

namespace pelko::antigravity {
namespace {

SessionRecord restored_record(const Path& data_folder, const Store& store,
                              const std::string& chat_id, const PersistedOwnedOpts& options) {
    SessionRecord record = new_agy_cli_session(chat_id, options);
    // One finished or brief card is enough to mark the chat as finished. The first card with a
    // routine gives its name to an untitled record; later cards then find a title and leave it.
    for (const Card* card : cards_for_session(store, chat_id)) {
        if (card->kind == CardKind::Finished || card->kind == CardKind::Brief) {
            record.session.state = SessionState::Finished;
        }
        if (card->routine && !record.title)
            record.title = record.session.routine = card->routine->name;
    }
    // The thread file is read only for a chat that is still untitled, which spares the others a
    // blocking read.
    if (record.title) return record;
    const auto items = load_agy_cli_history(data_folder, chat_id);
    if (!items.empty()) session_record_title(record, items.front().text);
    return record;
}

}  // namespace

void restore_agy_cli_sessions(const CoreConfig& config, CoreState& state, Timestamp now) {
    if (!config.serves(AgentKind::Antigravity)) return;
    for (const auto& [chat_id, options] : state.owned.agy_cli) {
        // A chat is passed over only if both hold: long unused, and its id unknown to the rest of
        // the state. Its saved options stay where they are, as the loop only reads them.
        if (sessions::is_long_unused(options, now) &&
            !sessions::is_known_session_id(state, chat_id))
            continue;
        upsert_session_record(state.store,
                              restored_record(config.data_home, state.store, chat_id, options));
    }
}

void await_cli_answers_written(LockedState& state) {
    // The mark is set by agy_cli_answer_writing and cleared by agy_cli_answer_written, whether or
    // not the write succeeded. With no sessions the condition holds at once.
    state.wait_until([&] {
        return std::ranges::none_of(
            std::views::values(state->antigravity->cli.sessions),
            [](const AgyCliSession& session) { return session.answer_being_written.has_value(); });
    });
}

void await_cli_tools_ended(Core& core) {
    // A write in progress gives up, then the tool has its grace, and is killed.
    constexpr Duration release_limit = write_timeout + exit_grace;
    auto state = core.lock();
    with_timeout(release_limit, [&] {
        state.wait_until([&] { return state->antigravity->cli.tools_running == 0; });
    });
}

std::vector<sessions::Words::Entry> abandon_cli_turns(CoreState& state) {
    std::vector<sessions::Words::Entry> unconfirmed;
    // The state's map is already empty when the first session is handled; the loop owns the
    // sessions that it took out.
    for (auto& [chat_id, session] : std::exchange(state.antigravity->cli.sessions, {})) {
        withdraw_all_requests(state, session);
        const auto give_back = [&](sessions::Words::Id id) {
            give_back_cli_words(state, id, deck::closed_reason);
        };
        // This case comes first, so a routine's opening message is settled without being given
        // back or reported, even when it is on its way.
        if (session.unsent_prompt && begins_routine_run(state, chat_id, session)) {
            state.sessions->words.settle(*session.unsent_prompt);
        } else if (session.unsent_prompt && session.is_prompt_on_its_way) {
            // The turn writes it still, and the shut-down lets the tool read it.
            if (auto sent = state.sessions->words.settle(*session.unsent_prompt))
                unconfirmed.push_back(*std::move(sent));
        } else if (session.unsent_prompt) {
            give_back(*session.unsent_prompt);
        }
        // These were handed to the tool already, so they are reported as unconfirmed and not given
        // back. An entry that settle no longer yields is left out.
        for (const auto id : session.pending_prompts) {
            if (auto sent = state.sessions->words.settle(id))
                unconfirmed.push_back(*std::move(sent));
        }
        if (session.continue_with) give_back(*session.continue_with);
        std::ranges::for_each(session.unwritten_answers, give_back);
        session.events.close();
        session.starting.cancel();
    }
    return unconfirmed;
}

void save_cli_prompts(const CoreState& state, Persisted& saved) {
    // What was handed to the tool's turn may have reached it; the message that a stop keeps for
    // the next turn never left Pelko.
    const auto save = [&](sessions::Words::Id id, bool sent = true) {
        const auto* entry = state.sessions->words.find(id);
        // Without the second check, a message that its follow-up queue saves would be saved twice.
        if (!entry || follow_ups::is_saved_in_its_queue(state, *entry)) return;
        if (sent) {
            saved.pending_desktop_replies[entry->chat_id].push_back(entry->text);
        } else {
            save_unsent_reply(saved, entry->chat_id, entry->text);
        }
    };
    for (const auto& [chat_id, session] : state.antigravity->cli.sessions) {
        // A routine's opening message is left out here too, as in abandon_cli_turns.
        if (session.unsent_prompt && !begins_routine_run(state, chat_id, session))
            save(*session.unsent_prompt);
        for (const auto id : session.pending_prompts) save(id);
        if (session.continue_with) save(*session.continue_with, false);
        for (const auto id : session.unwritten_answers) save(id);
    }
}

void save_open_threads(Core& core) {
    ById<std::vector<ThreadItem>> threads;
    // The lock lives in the loop's own scope: the threads are copied under it, and it is released
    // before the second loop writes files.
    for (auto state = core.lock(); const auto& [chat_id, items] : state->chats.live_items) {
        if (is_agy_cli_id(chat_id)) threads.emplace(chat_id, items);
    }
    for (auto& [chat_id, items] : threads) {
        // This changes the copy only; the items in the state stay as they are. A save that fails
        // does not keep the other threads from being saved.
        end_live_message(items);
        save_agy_cli_history(core.config.data_home, chat_id, items);
    }
}

}  // namespace pelko::antigravity
