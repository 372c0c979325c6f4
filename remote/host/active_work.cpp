/*
 * Counts the distinct chats and cards that still need work or an answer, by gathering their ids in
 * a set.
 */
#include "remote/host/active_work.h"

#include <set>

#include "core/state/snapshot.h"

namespace pelko::host {
namespace {

bool waits_for_user(const Card& card) {
    return card.kind == CardKind::Permission || card.kind == CardKind::Question;
}

}  // namespace

size_t collect_active_work(const AppState& state) {
    std::set<std::string_view> keys;
    for (const Session& session : state.sessions) {
        if (session.state == SessionState::Working || session.state == SessionState::NeedsYou) {
            keys.insert(session.id);
        }
    }
    for (const auto* cards : {&state.deck, &state.skipped}) {
        for (const Card& card : *cards) {
            // A card with a session uses that session's id, so a working chat with two questions
            // counts once.
            if (waits_for_user(card)) keys.insert(card.session_id ? *card.session_id : card.id);
        }
    }
    // An undoable answer only lifts 0 to 1; 3 stays 3.
    return std::max(keys.size(), size_t{state.can_undo});
}

size_t active_work(Core& core) {
    return collect_active_work(current_snapshot(core)->state);
}

}  // namespace pelko::host
