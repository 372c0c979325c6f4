/*
 * Builds what the user sees: the chats worth showing, the cards on show and the shelf, which
 * orders the chats that matter now. `CardChats` first gathers which chats have cards, and of what
 * sort, so that each chat is judged by lookups instead of a walk along the cards. The chat views
 * come next, and the shelf is ranked from those views, so a hidden chat cannot appear on it.
 */
#include "core/store/views.h"

#include <algorithm>
#include <limits>

#include "core/store/sessions.h"

namespace pelko::inline store {
namespace {

Session view_of(const Store& store, const SessionRecord& record, const CardChats& card_chats) {
    Session view = record.session;
    view.pinned = store.pins.contains(view.id);
    view.title = record.title;
    // Cleared first, so that a time left in the stored session does not show when the record has
    // none.
    view.last_active.reset();
    if (record.active_at) view.last_active = rfc3339_ms(*record.active_at);
    if (!view.machine) view.machine = store.machine;
    view.started_by = session_started_by(store, view.id);

    // A session that Pelko does not drive can be reached only during an active turn.
    const bool reachable = record.app_driven || (record.interjectable && is_active(view.state));
    view.can_interject = view.can_stop = reachable && !record.closed;
    // A closed session can be neither interrupted nor stopped, but it can be replied to, since a
    // reply starts it again.
    view.can_reply =
        record.app_driven || record.closed || record.replyable || card_chats.awaits_answer(view.id);
    return view;
}

bool is_shown(const Store& store, const SessionRecord& record, const CardChats& card_chats) {
    const bool of_interest = !record.dormant || record.app_driven ||
                             is_active(record.session.state) || store.pins.contains(record.id()) ||
                             card_chats.has_card(record.id());
    // The archive outweighs every reason above: a pinned or working chat stays hidden while it is
    // archived.
    return of_interest && !store.archived.contains(record.id());
}

std::vector<Session> session_views(const Store& store, const CardChats& card_chats) {
    std::vector<Session> views;
    for (const SessionRecord& record : store.sessions) {
        if (is_shown(store, record, card_chats))
            views.push_back(view_of(store, record, card_chats));
    }
    return views;
}

std::vector<Card> card_views(const Store& store, const std::vector<Card>& cards) {
    std::vector<Card> views;
    views.reserve(cards.size());
    for (const Card& card : cards) {
        // Cards being read are dropped, so a position in the views may differ from the one in the
        // store.
        if (!store.reading_card_ids.contains(card.id))
            make_card_view(store, views.emplace_back(card));
    }
    return views;
}

// The order of these values is the order on the shelf, since the sort compares them first.
enum class ShelfRank { NeedsYou, Working, FinishedWithCard, Pinned };

std::optional<ShelfRank> shelf_rank(const Session& chat, const CardChats& card_chats) {
    // A chat that an agent started has no place on the shelf, even when it is pinned or needs the
    // user.
    if (chat.started_by) return std::nullopt;
    // As every list counts it: a chat whose card asks something of the user needs them.
    if (chat.state == SessionState::NeedsYou || card_chats.asks_the_user(chat.id))
        return ShelfRank::NeedsYou;
    if (chat.state == SessionState::Working) return ShelfRank::Working;
    // A finished chat whose cards are all being read, or gone, falls through and keeps a place
    // only if it is pinned.
    if (chat.state == SessionState::Finished && card_chats.has_unread_card(chat.id)) {
        return ShelfRank::FinishedWithCard;
    }
    return chat.pinned ? std::optional(ShelfRank::Pinned) : std::nullopt;
}

/// Smaller for a chat that was active later, and greatest for one without a readable time.
std::int64_t staleness(const Session& chat) {
    // `since` stands in only when there is no last activity; a last activity that cannot be parsed
    // ranks the chat last in its group.
    const auto time = parse_rfc3339(chat.last_active ? *chat.last_active : chat.since);
    // Negated so that an ascending sort puts the latest first: 2000 ms becomes -2000 and comes
    // before -1000.
    return time ? -unix_ms(*time) : std::numeric_limits<std::int64_t>::max();
}

std::vector<std::string> shelf_of(const std::vector<Session>& chats, const CardChats& card_chats) {
    // The ids are views into `chats`, which must stay unchanged until they are copied out below.
    // Being last in the tuple, the id settles ties, so equal chats keep a fixed order.
    std::vector<std::tuple<ShelfRank, std::int64_t, std::string_view>> places;
    for (const Session& chat : chats) {
        if (auto rank = shelf_rank(chat, card_chats)) {
            places.emplace_back(*rank, staleness(chat), chat.id);
        }
    }
    std::ranges::sort(places);

    std::vector<std::string> shelf;
    for (const auto& place : places) shelf.emplace_back(std::get<std::string_view>(place));
    return shelf;
}

}  // namespace

bool asks_the_user(const Card& card) {
    // A missing list and an empty one both count as offering nothing.
    const auto offers = [](const auto& list) { return list && !list->empty(); };
    switch (card.kind) {
        case CardKind::Permission:
            return true;
        case CardKind::Question:
            return card.non_blocking != true;
        case CardKind::Finished:
            return card.level == CardLevel::NeedsYou || offers(card.actions) ||
                   offers(card.options) || card.sends || card.primary.needs_note == true;
        default:
            return false;
    }
}

CardChats::CardChats(const Store& store) : CardChats(store, nullptr, nullptr) {}

// Each count that is given replaces the set it stands for, and the queries choose between the two
// in the same way. With nothing being read, no unread set is filled, since having a card and
// having an unread one are then the same.
CardChats::CardChats(const Store& store, const CardCounts* counts, const CardCounts* asking)
    : counts_(counts), asking_counts_(asking), all_unread_(store.reading_card_ids.empty()) {
    // The sets and this member hold views of ids inside the store's cards, so the object must not
    // be used after those cards change or go.
    if (store.held && store.held->card.session_id) held_ = *store.held->card.session_id;
    // With both counts given and no card being read or waited for, the walk would add nothing.
    if (counts_ && asking_counts_ && all_unread_ && store.waiting_card_ids.empty()) return;
    for (const auto* cards : {&store.deck, &store.skipped}) {
        for (const Card& card : *cards) {
            if (!card.session_id) continue;
            const std::string_view chat = *card.session_id;
            if (!counts_) of_cards_.insert(chat);
            if (!store.waiting_card_ids.empty() && store.waiting_card_ids.contains(card.id))
                awaiting_answer_.insert(chat);
            const bool is_being_read = !all_unread_ && store.reading_card_ids.contains(card.id);
            // One unread card is enough: a chat with two cards, one of them being read, still
            // counts as having an unread card.
            if (!all_unread_ && !is_being_read) unread_.insert(chat);
            // The namespace is spelled out because the member function of the same name would hide
            // the free one here.
            if (!asking_counts_ && !is_being_read && store::asks_the_user(card))
                asking_.insert(chat);
        }
    }
}

bool CardChats::has_card(std::string_view chat_id) const {
    // Without a held card, or with one that has no chat, `held_` is empty and equals no id.
    return held_ == chat_id || of_cards(chat_id);
}

bool CardChats::of_cards(std::string_view chat_id) const {
    return counts_ ? counts_->contains(chat_id) : of_cards_.contains(chat_id);
}

bool CardChats::has_unread_card(std::string_view chat_id) const {
    return all_unread_ ? of_cards(chat_id) : unread_.contains(chat_id);
}

bool CardChats::awaits_answer(std::string_view chat_id) const {
    return awaiting_answer_.contains(chat_id);
}

bool CardChats::asks_the_user(std::string_view chat_id) const {
    return asking_counts_ ? asking_counts_->contains(chat_id) : asking_.contains(chat_id);
}

AppState store_app_state_without_cards(const Store& store, const CardChats& card_chats) {
    AppState state{.sessions = session_views(store, card_chats),
                   .archive_revision = store.archived.revision(),
                   .history_revision = store.history_revision,
                   .answered_today = store.answered_today,
                   .can_undo = store.held.has_value(),
                   .settings = store.settings,
                   .list_hints_shown = store.list_hints_shown,
                   .left_cards = store.left_cards};
    // Ranked only once the views are in place, as it reads the pin, state and times that they
    // carry.
    state.shelf = shelf_of(state.sessions, card_chats);
    return state;
}

AppState store_app_state(const Store& store) {
    AppState state = store_app_state_without_cards(store, CardChats(store));
    state.deck = card_views(store, store.deck);
    state.skipped = card_views(store, store.skipped);
    return state;
}

void make_card_view(const Store& store, Card& card) {
    refresh_card_session_state(store, card);
    if (!card.machine) card.machine = store.machine;
}

bool is_hidden(const Store& store, const SessionRecord& record) {
    // Each call walks all the cards anew. To judge many chats, build one `CardChats` and share it,
    // as `session_views` does.
    return !is_shown(store, record, CardChats(store));
}

Session session_view(const Store& store, const SessionRecord& record) {
    return view_of(store, record, CardChats(store));
}

}  // namespace pelko::inline store
