/*
 * Keeps one phone test card current: posting stores a card and remembers its id in the set-up
 * state, and answers are matched against that id. That state is used under the core's lock.
 */
#include "core/setup/phone_test.h"

#include "base/ids.h"
#include "core/store/cards.h"

namespace pelko::setup {
namespace {

/// Whole seconds, so that the phone shows the same times as it is sent.
std::string whole_seconds(Timestamp time) {
    return rfc3339(std::chrono::floor<std::chrono::seconds>(time));
}

Card phone_test_card(std::string id, Timestamp now) {
    Card card;
    card.id = std::move(id);
    card.kind = CardKind::Brief;
    card.created_at = whole_seconds(now);
    card.title = "Can you see this test card?";
    card.primary = {.label = "Send reply"};
    card.session_title = "Pelko connection test";
    card.body =
        "Tap Send reply to confirm that this phone can reach your computer. No agent will run.";
    // Both times are rounded down alike: created at 12:00:07.9, the card says 12:00:07 and
    // 12:10:07.
    card.expires_at = whole_seconds(now + phone_test_lifetime);
    return card;
}

}  // namespace

std::string post_phone_test_card(Core& core) {
    auto state = core.lock();
    PhoneTest& test = state->setup->phone_test;
    // The id alone is not enough: once its card has left the store, a new one is made.
    if (test.card_id && find_card(state->store, *test.card_id)) return *test.card_id;

    Card card = phone_test_card(new_record_id(phone_test_prefix), wall_now());
    // Replaces the whole record, which also clears the time of an earlier answer.
    test = {.card_id = card.id};
    store_add_card(state->store, std::move(card));
    publish_core_change(core, state);
    return *test.card_id;
}

PhoneTest phone_test_state(Core& core) {
    return core.lock()->setup->phone_test;
}

bool note_phone_test_answer(CoreState& state, const Card& card, const Answer& answer,
                            Timestamp now) {
    PhoneTest& test = state.setup->phone_test;
    // With no current card the id is empty and equals no card's id.
    if (card.id != test.card_id) return false;
    if (answer.action == "primary") test.answered_at = rfc3339_ms(now);
    return true;
}

}  // namespace pelko::setup
