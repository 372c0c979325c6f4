/*
 * Changes the state of chats and copies what a chat decides into its cards. `visit_chat_members`
 * is the one place that settles which card members a chat writes and with what value; refreshing a
 * card, testing a view for freshness and summing up a chat all run through it, so they agree.
 * After a record changes, `apply_session_record` brings the chat's cards up to date.
 */
#include "core/store/sessions.h"

#include <algorithm>
#include <array>
#include <type_traits>

#include "base/text.h"
#include "base/utility.h"
#include "core/store/archive.h"
#include "core/store/cards.h"

namespace pelko::inline store {
namespace {

bool blocks_its_agent(const Card* card) {
    // An unset `non_blocking` counts as blocking; only an explicit true lets the agent go on.
    return is_request_card(*card) && card->non_blocking != true;
}

const std::optional<std::string>& title_for_cards(const SessionRecord& record) {
    if (record.session.routine) return record.session.routine;
    return record.title ? record.title : record.session.title;
}

}  // namespace

bool has_blocking_request(const Store& store, std::string_view chat_id) {
    return std::ranges::any_of(cards_for_session(store, chat_id), blocks_its_agent);
}

void set_session_state(Store& store, std::string_view chat_id, SessionState state, Timestamp now) {
    auto* record = store.sessions.find(chat_id);
    if (!record) return;
    // This comes before the blocking test, so an active state takes the chat out of the archive
    // even when the state itself is then refused.
    if (is_active(state)) store_unarchive(store, chat_id);
    if (state != SessionState::NeedsYou && has_blocking_request(store, chat_id)) return;
    if (is_active(state)) record->dormant = false;
    // `since` tells when the present state began, so a repeat of the same state must not move it.
    if (record->session.state == state) return;
    record->session.state = state;
    record->session.since = rfc3339_ms(now);
}

std::optional<AgentKind> session_started_by(const Store& store, std::string_view chat_id) {
    if (const auto* helper = lookup(store.helpers, chat_id)) return helper->started_by;
    const auto* record = store.sessions.find(chat_id);
    return record ? record->session.started_by : std::nullopt;
}

/// Hands `take` each member of the chat's cards that it decides, with its value for it. A member
/// added here is to be added to `ChatMembers` too.
void visit_chat_members(const Store& store, std::string_view chat_id, auto take) {
    const auto* record = store.sessions.find(chat_id);
    // A chat known only from the helpers decides nothing but the starter; its cards keep their
    // other members.
    if (record || store.helpers.contains(chat_id)) {
        take(&Card::started_by, session_started_by(store, chat_id));
    }
    if (!record) return;
    take(&Card::agent, std::optional(record->session.agent));
    take(&Card::project, record->session.project);
    // A blank title is not handed on, so the card keeps the title it has.
    if (auto title = text::non_blank(title_for_cards(*record))) take(&Card::session_title, title);
}

void visit_chat_members(const Store& store, const Card& card, auto take) {
    if (card.session_id) visit_chat_members(store, *card.session_id, take);
}

void refresh_card_session_state(const Store& store, Card& card) {
    visit_chat_members(store, card, [&](auto member, const auto& value) { card.*member = value; });
}

bool card_view_is_fresh(const Store& store, const Card& card, const Card& view) {
    bool fresh = true;
    // The addresses of the members written so far. Pointers to members of different types would
    // not fit one array, but plain addresses do. The size is the number of members that can be
    // visited, and `at` throws beyond it.
    std::array<const void*, 4> written{};
    size_t count = 0;
    visit_chat_members(store, card, [&](auto member, const auto& value) {
        fresh = fresh && view.*member == value;
        written.at(count++) = &(view.*member);
    });
    // A member that the chat did not write must still match the card. For a chat known only as a
    // helper, the starter is checked against the chat and the other three against the card.
    const auto as_in_card = [&](auto member) {
        const auto end = written.begin() + count;
        return std::find(written.begin(), end, &(view.*member)) != end ||
               view.*member == card.*member;
    };
    return fresh && as_in_card(&Card::started_by) && as_in_card(&Card::agent) &&
           as_in_card(&Card::project) && as_in_card(&Card::session_title);
}

ChatMembers chat_members(const Store& store, std::string_view chat_id) {
    ChatMembers members;
    const auto note = [&](auto& to, std::uint8_t bit, const auto& value) {
        to = value;
        // The bit tells a null that is written from a member left alone. A chat with a record and
        // a title gives 1 + 2 + 4 + 8 = 15, and one with a blank title gives 7.
        members.written |= bit;
    };
    visit_chat_members(store, chat_id, [&](auto member, const auto& value) {
        // Members of one type are told apart at run time, but pointers to members of different
        // types need the compile-time branch. The assertions stop the build if a member's type
        // changes and breaks this pairing.
        if constexpr (std::is_same_v<decltype(member), decltype(&Card::started_by)>) {
            static_assert(std::is_same_v<decltype(member), decltype(&Card::agent)>);
            if (member == &Card::started_by)
                note(members.started_by, 1, value);
            else
                note(members.agent, 2, value);
        } else {
            static_assert(std::is_same_v<decltype(member), decltype(&Card::project)> &&
                          std::is_same_v<decltype(member), decltype(&Card::session_title)>);
            if (member == &Card::project)
                note(members.project, 4, value);
            else
                note(members.session_title, 8, value);
        }
    });
    return members;
}

void apply_session_record(Store& store, std::string_view chat_id) {
    for (Card* card : cards_for_session(store, chat_id)) refresh_card_session_state(store, *card);
    if (store.held && store.held->card.session_id == chat_id) {
        refresh_card_session_state(store, store.held->card);
    }
}

}  // namespace pelko::inline store
