#include "core/store/sessions.h"

#include <algorithm>

#include "base/text.h"
#include "base/utility.h"
#include "core/store/archive.h"
#include "core/store/cards.h"

namespace pelko::inline store {
namespace {

bool blocks_its_agent(const Card* card) {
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
    if (is_active(state)) store_unarchive(store, chat_id);
    if (state != SessionState::NeedsYou && has_blocking_request(store, chat_id)) return;
    if (is_active(state)) record->dormant = false;
    if (record->session.state == state) return;
    record->session.state = state;
    record->session.since = rfc3339_ms(now);
}

std::optional<AgentKind> session_started_by(const Store& store, std::string_view chat_id) {
    if (const auto* helper = lookup(store.helpers, chat_id)) return helper->started_by;
    const auto* record = store.sessions.find(chat_id);
    return record ? record->session.started_by : std::nullopt;
}

void refresh_card_session_state(const Store& store, Card& card) {
    if (!card.session_id) return;
    const auto* record = store.sessions.find(*card.session_id);
    if (record || store.helpers.contains(*card.session_id)) {
        card.started_by = session_started_by(store, *card.session_id);
    }
    if (!record) return;
    card.agent = record->session.agent;
    card.project = record->session.project;
    if (auto title = text::non_blank(title_for_cards(*record))) card.session_title = title;
}

void apply_session_record(Store& store, std::string_view chat_id) {
    for (Card* card : cards_for_session(store, chat_id)) refresh_card_session_state(store, *card);
    if (store.held && store.held->card.session_id == chat_id) {
        refresh_card_session_state(store, store.held->card);
    }
}

}  // namespace pelko::inline store
