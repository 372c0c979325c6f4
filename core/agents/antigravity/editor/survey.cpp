/*
 * Lists the editor's conversations and splits them in two: those to follow become observations,
 * with all that was read of them, and the others go into a remembered history that only serves to
 * notice changes. The listing comes first, then one short copy of the core's state under its lock,
 * then the reading of each conversation with the lock free. What was copied may therefore have
 * changed by the time the survey is applied. Most of the work is spared by listing only the newest
 * conversations between full listings.
 */
#include "core/agents/antigravity/editor/survey.h"

#include "base/utility.h"
#include "core/agent_files/antigravity/plugin_folder.h"
#include "core/agents/antigravity/editor/chats.h"
#include "core/agents/antigravity/state.h"

namespace pelko::antigravity {
namespace {

using antigravity_files::Conversation;

// Also the range within which a running conversation has its waiting step read.
constexpr size_t short_listing = 80;
constexpr Duration full_listing_interval = 30s;
/// So many idle conversations are followed for no other reason than that they are recent.
constexpr size_t quiet_limit = 12;
constexpr Duration recent_time = 12h;

/// What the survey needs to know of the core.
struct Known {
    /// Chats that are followed whatever their age.
    IdSet wanted;
    IdSet started_here;
    IdSet awaiting_first_turn;
    IdSet recorded;
    ById<AgyTracker> trackers;
};

// The caller holds the core lock. Wanted are the pinned chats and those with a card in the deck,
// among the skipped or held.
Known known_of(const CoreState& state) {
    const Store& store = state.store;
    const EditorState& editor = state.antigravity->editor;
    Known known{.wanted = store.pins,
                .started_here = editor.started_here,
                .awaiting_first_turn = editor.awaiting_first_turn,
                .trackers = editor.trackers};
    const auto want_chat_of = [&](const Card& card) {
        if (card.session_id) known.wanted.insert(*card.session_id);
    };
    std::ranges::for_each(store.deck, want_chat_of);
    std::ranges::for_each(store.skipped, want_chat_of);
    if (store.held) want_chat_of(store.held->card);
    for (const SessionRecord& record : store.sessions) {
        if (is_editor_chat(record)) known.recorded.insert(record.id());
    }
    return known;
}

/// Picks the conversations to follow, as they are offered newest first.
class Selection {
public:
    // Keeps a reference to `known`, which must outlive the selection.
    Selection(const Known& known, Timestamp now) : known_(known), now_(now) {}

    // The answer depends on the calls before it, so each conversation must be offered once and in
    // order.
    bool takes(const Conversation& conversation) {
        // These are taken without using up a quiet place.
        if (conversation.running || known_.started_here.contains(conversation.id)) return true;
        const bool is_wanted = known_.wanted.contains(conversation.id);
        if (conversation.archived_after_last_input()) return is_wanted;

        const bool is_recent = conversation.last_modified > now_ - recent_time;
        if (!is_wanted && !(is_recent && quiet_ < quiet_limit)) return false;
        // Wanted chats use up places too, though they are taken even when none is left: after five
        // of them, seven places remain for recent ones.
        ++quiet_;
        return true;
    }

private:
    const Known& known_;
    const Timestamp now_;
    size_t quiet_ = 0;
};

Observation observe(const CoreConfig& config, const Known& known, const Conversation& conversation,
                    bool is_among_newest, Timestamp now) {
    const auto& id = conversation.id;
    const auto* before = lookup(known.trackers, id);
    const auto tracked =
        track_conversation(before, conversation, known.awaiting_first_turn.contains(id), now);
    Observation seen{.conversation = conversation, .tracker = tracked.tracker};

    const bool had_several_folders = before && before->several_folders;
    // The record is worked out only for a chat without one, or when the chat begins or ceases to
    // have several folders. Otherwise it stays unset and the existing one is kept.
    if (!known.recorded.contains(id) || had_several_folders != conversation.several_folders) {
        seen.record = conversation_record(config, conversation, now);
    }
    // Further down the list the step stays unset, which means "not read". A step that was read and
    // found absent is a set value holding an empty one.
    if (conversation.running && is_among_newest) {
        auto read = antigravity_files::read_pending_antigravity_step(config.gemini_home, id);
        if (read) seen.waiting_step.emplace(*std::move(read));
    }
    if (tracked.has_settled)
        seen.outcome = antigravity_files::read_turn_outcome(config.gemini_home, id);
    return seen;
}

}  // namespace

std::optional<Survey> Surveyor::survey(Core& core) {
    const Instant start = steady_now();
    const bool is_full = !full_listing_at_ || start - *full_listing_at_ >= full_listing_interval;
    const auto listed = antigravity_files::read_antigravity_conversations(
        core.config.gemini_home, is_full ? antigravity_files::all_conversations : short_listing);
    // Leaves before the time of the full listing is noted, so a full listing that failed is tried
    // again in full on the next call.
    if (!listed) return std::nullopt;

    Survey survey{.time = wall_now(),
                  .plugin_installed = antigravity_files::antigravity_bridge_installed(
                      core.config.gemini_home, core.config.data_home)};
    if (is_full) {
        full_listing_at_ = start;
        // Only a full listing can show that a conversation is gone; a short one leaves out older
        // ones simply by its length.
        survey.history_changed = forget_unlisted(*listed);
    }
    // The lock is a temporary that ends with this statement, so the loop below reads files without
    // it.
    const Known known = known_of(core.lock());
    Selection selection(known, survey.time);
    for (size_t place = 0; const Conversation& conversation : *listed) {
        // Counted before the command-line conversations are passed over, so they take up places as
        // well.
        const bool is_among_newest = place++ < short_listing;
        if (is_agy_cli_id(conversation.id)) continue;
        if (selection.takes(conversation)) {
            survey.observations.push_back(
                observe(core.config, known, conversation, is_among_newest, survey.time));
        } else {
            survey.history_changed |= note_in_history(conversation);
        }
    }
    return survey;
}

bool Surveyor::forget_unlisted(std::span<const Conversation> listed) {
    std::unordered_set<std::string_view> ids;
    for (const Conversation& conversation : listed) ids.insert(conversation.id);
    return std::erase_if(history_, [&](const auto& entry) { return !ids.contains(entry.first); }) >
           0;
}

// True when the history differs afterwards. A renamed conversation gives true once; the next call
// with the same title and folder gives false.
bool Surveyor::note_in_history(const Conversation& conversation) {
    if (conversation.archived_after_last_input()) return history_.erase(conversation.id) > 0;
    const HistoryEntry entry{conversation.title, conversation.folder};
    const auto [place, is_new] = history_.try_emplace(conversation.id, entry);
    return is_new || std::exchange(place->second, entry) != entry;
}

}  // namespace pelko::antigravity
