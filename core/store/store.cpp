#include "core/store/store.h"

namespace pelko::inline store {

Store store_new(Timestamp now, Duration undo_window) {
    Store store;
    store.undo_window = undo_window;
    store_turn_day(store, now);
    return store;
}

void store_note_left_card(Store& store, std::string card_id, CardLeaving why) {
    // A window reads the reason from the snapshot in which the card has gone, and snapshots come
    // in bursts. Cards that came together leave together, as when a dozen requests of parallel
    // agents run out of time on one tick, so the list holds more than one burst's worth.
    constexpr size_t kept_left_cards = 64;
    auto& left = store.left_cards;
    left.push_back({.card_id = std::move(card_id), .why = why});
    if (left.size() > kept_left_cards) left.erase(left.begin());
}

void store_forget_left_card(Store& store, std::string_view card_id) {
    std::erase_if(store.left_cards, [&](const LeftCard& left) { return left.card_id == card_id; });
}

bool store_turn_day(Store& store, Timestamp now) {
    const std::chrono::year_month_day today(std::chrono::floor<std::chrono::days>(to_local(now)));
    if (today == store.day) return false;
    store.day = today;
    store.answered_today = 0;
    return true;
}

}  // namespace pelko::inline store
