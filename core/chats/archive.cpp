/*
 * Moves chats into and out of Pelko's own archive, searches that archive, and pins chats.
 * Archiving and restoring both start in `core_set_archived`, which checks the id and the
 * permission, and both end in `publish_and_save`. Each changes the store under one hold of the
 * core lock, while reading files and flushing the save happen without it.
 */
#include "core/chats/archive.h"

#include "base/ids.h"
#include "base/utility.h"
#include "core/agent_files/chat_id.h"
#include "core/agents/claude/own_processes.h"
#include "core/chats/chat_files.h"
#include "core/chats/reconcile.h"
#include "core/chats/search.h"
#include "core/chats/session_view.h"
#include "core/deck/finished_cards.h"
#include "core/sessions/helper_runs.h"
#include "core/sessions/live_sessions.h"
#include "core/sessions/prune.h"
#include "core/state/chat_filter.h"
#include "core/state/persist_queue.h"
#include "core/store/archive.h"

namespace pelko::chats {
namespace {

/// The window or the phone hears next that it is done: a kill from then on must not take it back.
void publish_and_save(Core& core, LockedState state) {
    // Noted while the lock is still held. The flush comes after the unlock, so nobody waits for
    // the core lock while it lasts.
    core.persist_queue->note_urgent_change();
    publish_core_change(core, state);
    state.unlock();
    flush_persist_now(core);
}

Result<std::string> archive_chat(Core& core, std::string_view chat_id,
                                 const std::optional<ArchiveCard>& expected_card) {
    // Looked up before the lock is taken, since a function here that takes the `Core` alone must
    // run without it.
    auto summary = core_get_session(core, chat_id);
    // A view that some other id answered for is not the chat that was asked for.
    if (!summary || summary->id != chat_id) return fail("Chat unavailable. Refresh and try again.");

    const auto undo_id = new_record_id("archive");
    auto state = core.lock();
    const auto held = [&](const Card& card) { return deck::held_words(state->cards, card); };
    // A refusal returns from here, before any notes are released, any input is closed or anything
    // is published.
    TRY(archive_chat_checked(state->store, *std::move(summary), expected_card, undo_id, wall_now(),
                             held));
    sessions::release_session_notes(state, chat_id);
    claude::close_claude_input(core, state, chat_id);
    publish_and_save(core, std::move(state));
    return undo_id;
}

Result<std::string> restore_chat(Core& core, std::string_view chat_id,
                                 const std::optional<std::string>& undo_id) {
    auto state = core.lock();
    if (!state->store.archived.contains(chat_id)) return fail("This chat is no longer archived.");
    // Without an undo id the chat is simply unarchived. With one that no longer holds, nothing
    // more is done and the chat stays archived.
    if (undo_id && !undo_archive_chat(state->store, chat_id, *undo_id, wall_now())) {
        return fail("Undo expired. Restore the chat from Archive.");
    }
    store_unarchive(state->store, chat_id);
    publish_and_save(core, std::move(state));
    return "";
}

}  // namespace

std::vector<SessionSummary> core_search_archived(Core& core, std::string_view query,
                                                 std::uint64_t offset, std::uint64_t limit) {
    // A copy, so that the text search runs without the lock. `matches` points into it, so it must
    // outlive the last use of those pointers.
    const ArchivedChats archived = core.lock()->store.archived;
    const SearchTerms terms(query);
    std::vector<const SessionSummary*> matches;
    for (const auto& chat : archived.summaries()) {
        const std::string_view texts[] = {chat.title, chat.project, chat.cwd,
                                          agent_name(chat.agent)};
        if (terms.text_matches_terms(texts)) matches.push_back(&chat);
    }
    // The filter needs the core's state. Running it after the text search keeps the lock for the
    // matches alone.
    if (core.config.agents) {
        const auto state = core.lock();
        std::erase_if(matches, [&](const SessionSummary* chat) {
            return !chat_filtered(core, state, chat->id, chat->agent);
        });
    }
    // Stable, so chats with equal times keep the archive's order and pages do not shuffle them.
    std::ranges::stable_sort(matches, std::greater{}, &SessionSummary::last_active);

    std::vector<SessionSummary> page;
    // An offset past the end gives an empty page. With 25 matches, offset 20 and limit 10, rows 20
    // to 24 are returned.
    for (auto i = offset; i < matches.size() && page.size() < limit; ++i)
        page.push_back(*matches[i]);
    return page;
}

Result<std::string> core_set_archived(Core& core, std::string_view chat_id, bool archived,
                                      const std::optional<ArchiveCard>& expected_card,
                                      const std::optional<std::string>& undo_id) {
    if (!agent_files::is_valid_chat_id(chat_id)) return fail("Invalid chat ID.");
    if (!chat_view_allowed(core, chat_id)) return fail("Chat unavailable on this computer.");
    return archived ? archive_chat(core, chat_id, expected_card)
                    : restore_chat(core, chat_id, undo_id);
}

void core_set_pinned(Core& core, std::string_view chat_id, bool pinned) {
    auto state = core.lock();
    if (pinned) {
        sessions::take_over_helper_run(state->store, chat_id, "pinned", wall_now());
        state->store.pins.emplace(chat_id);
    } else {
        erase_id(state->store.pins, chat_id);
        // The pin may have been all that kept a record, so pruning follows at once.
        sessions::prune_stale_sessions(state);
    }
    // The lock has to go here: it is taken again below for publishing, and restoring the records
    // must run without it.
    state.unlock();
    restore_pinned_records(core);
    publish_core_change(core, core.lock());
}

}  // namespace pelko::chats
