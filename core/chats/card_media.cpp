/*
 * Looks for the files that a card's message names and puts them on the card. `serve_media_queue`
 * does one queued job per call, and `restore_card_media` goes once through the saved cards. Both
 * copy what they need into a `Search` under the core lock, search without it, then take it again
 * and write only if the card still has the same text hash. The two differ in what an empty result
 * or a changed file list means.
 */
#include "core/chats/card_media.h"

#include "base/text.h"
#include "core/agent_files/antigravity/transcript.h"
#include "core/chats/chat_media.h"
#include "core/chats/session_view.h"
#include "core/media/runtime.h"
#include "core/media/state.h"
#include "core/state/chat_filter.h"
#include "core/state/search_path.h"
#include "core/store/cards.h"

namespace pelko::chats {
namespace {

using Files = std::optional<std::vector<FileRef>>;

/// A card as it was when the search for its files began.
struct Search {
    std::string card_id;
    std::string chat_id;
    std::string message;
    std::string working_folder;
    std::optional<Timestamp> since;
    // Tells whether the card still has the message that was searched for. A card without a hash
    // counts as unchanged while it still has none.
    std::optional<std::uint64_t> text_hash;
    // A different list on the card after the search means that someone else has written to it
    // meanwhile.
    Files files_before;
    /// The message is only the card's body, and Antigravity's own files may have all of it.
    bool asks_antigravity = false;
};

std::optional<std::uint64_t> text_hash_of(const CoreState& state, std::string_view card_id) {
    const auto* hash = lookup(state.cards.text_hashes, card_id);
    return hash ? std::optional(*hash) : std::nullopt;
}

Files find_files(Core& core, const Search& search) {
    media::MessageOrigin origin{.working_folder = search.working_folder,
                                .tool_path = agent_search_path(core)};
    // The thread is looked up only for a message with the marker, which spares the others the
    // work.
    if (media::has_visualize_marker(search.message)) {
        origin.codex_thread = codex_thread_of(core, search.chat_id);
    }
    auto files = card_media_items(core.media->index, origin, search.message, search.since);
    // No files is told as no list, not as an empty one, since the two compare as different. A card
    // that had none and gets none then causes no publishing.
    return files.empty() ? std::nullopt : Files(std::move(files));
}

/// The card that was searched for, unless it has gone or taken on another message.
Card* unchanged_card(const Core& core, CoreState& state, const Search& search) {
    // Must be asked under the same lock as the write that follows, since the pointer is into the
    // store.
    if (core.closing || text_hash_of(state, search.card_id) != search.text_hash) return nullptr;
    return find_card(state.store, search.card_id);
}

void set_files(Core& core, CoreState& state, Card& card, Files files) {
    // An equal list is not published, so a search that changes nothing wakes nobody.
    if (card.files == files) return;
    card.files = std::move(files);
    publish_core_change(core, state);
}

/// Passes over the jobs whose cards have gone, or moved on to a message that names nothing.
std::optional<Search> take_search(CoreState& state) {
    auto& jobs = state.media->jobs;
    while (!jobs.empty()) {
        // Moved out before the pop, which destroys the queue's own copy.
        media::CardJob job = std::move(jobs.front());
        jobs.pop_front();
        const Card* card = find_card(state.store, job.card_id);
        const auto hash = text_hash_of(state, job.card_id);
        // A card without a hash is passed over too, since an empty optional never equals a value.
        if (!card || hash != card_text_hash(job.message)) continue;
        return Search{.card_id = std::move(job.card_id),
                      .chat_id = std::move(job.chat_id),
                      .message = std::move(job.message),
                      .working_folder = std::move(job.working_folder),
                      .since = job.since,
                      .text_hash = hash,
                      .files_before = card->files};
    }
    return std::nullopt;
}

/// A routine's report or a finished turn, and not a notice of Pelko's own.
bool tells_of_message(const CoreState& state, const Card& card) {
    if (state.cards.notices.contains(card.id)) return false;
    if (card.routine) return card.kind == CardKind::Brief || card.kind == CardKind::Finished;
    return card.kind == CardKind::Finished && state.cards.records.contains(card.id);
}

Search search_for_saved(const CoreState& state, const Card& card) {
    Search search{.card_id = card.id,
                  .chat_id = card.session_id.value_or(""),
                  .text_hash = text_hash_of(state, card.id),
                  .files_before = card.files};
    // The chat's last message is preferred; the card's body stands in only when that is missing or
    // empty.
    if (const auto* last = lookup(state.chats.last_messages, search.chat_id))
        search.message = *last;
    if (search.message.empty()) {
        const auto* record = state.store.sessions.find(search.chat_id);
        search.message = card.body.value_or("");
        // The session record's agent decides where there is one, and otherwise the card's.
        search.asks_antigravity =
            (record ? record->session.agent : card.agent) == AgentKind::Antigravity;
    }
    const auto* routine =
        card.routine ? find_by(state.routine_list, card.routine->id, &Routine::id) : nullptr;
    // Only a first guess: `complete_from_disk` replaces it when the chat has a working folder of
    // its own.
    if (routine) search.working_folder = routine->folder;
    return search;
}

std::vector<Search> searches_for_saved_cards(const Core& core, const CoreState& state) {
    std::vector<Search> searches;
    for (const auto* cards : {&state.store.deck, &state.store.skipped}) {
        for (const Card& card : *cards) {
            if (!tells_of_message(state, card) || !card_filtered(core, state, card)) continue;
            searches.push_back(search_for_saved(state, card));
        }
    }
    return searches;
}

// Reads the agents' files, so it runs after the searches were collected and the lock was dropped.
// A card without a chat keeps the message and folder that it has.
void complete_from_disk(Core& core, Search& search) {
    if (search.chat_id.empty()) return;
    if (search.asks_antigravity) {
        const auto said =
            antigravity_files::latest_planner_response(core.config.gemini_home, search.chat_id);
        // A blank answer must not displace the body, which may still name files.
        if (said && !text::is_blank(*said)) search.message = *said;
    }
    const auto folder = chat_working_folder(core, search.chat_id);
    if (!folder.empty()) search.working_folder = folder;
}

/// Another device that fetched a file meanwhile has left newer facts of it on the card.
void keep_newer(std::vector<FileRef>& found, const std::vector<FileRef>& on_card) {
    // Only files that were found again are touched, matched by their path tag. A newer fact that
    // says the file is gone loses to the search, which has just found it.
    for (const FileRef& newer : on_card) {
        auto* same = find_by(found, newer.path_tag, &FileRef::path_tag);
        if (same && newer.gone != true) *same = newer;
    }
}

}  // namespace

void serve_media_queue(Core& core) {
    // The lock lasts for this statement alone, so the search below does not hold it.
    const auto search = take_search(core.lock());
    if (!search) {
        Signal& queued = core.lock()->media->queued;
        return queued.wait();
    }
    // The search may take long, so it is handed to `run_blocking` instead of running in the task
    // itself.
    auto files = run_blocking([&] { return find_files(core, *search); });

    const auto state = core.lock();
    Card* card = unchanged_card(core, state, *search);
    // A list that changed during the search wins. If it did not change, even an empty result is
    // written, which clears the card's old list.
    if (card && card->files == search->files_before)
        set_files(core, state, *card, std::move(files));
}

void restore_card_media(Core& core) {
    auto searches = searches_for_saved_cards(core, core.lock());
    for (Search& search : searches) {
        if (core.closing) return;
        complete_from_disk(core, search);
        auto files = find_files(core, search);
        // Unlike for a queued job, finding nothing leaves the card as it is.
        if (!files) continue;

        const auto state = core.lock();
        Card* card = unchanged_card(core, state, search);
        // Asked again, since the card may have become one that should not get files while the lock
        // was free.
        if (!card || !tells_of_message(state, *card)) continue;
        // An unchanged list holds only facts from before the start, so it is replaced whole. A
        // changed one has newer facts, which are carried over.
        if (card->files && card->files != search.files_before) keep_newer(*files, *card->files);
        set_files(core, state, *card, std::move(files));
    }
}

}  // namespace pelko::chats
