#include "core/store/store.h"

namespace pelko::inline store {

Store store_new(Timestamp now, Duration undo_window) {
    Store store;
    store.undo_window = undo_window;
    store_turn_day(store, now);
    return store;
}

bool store_turn_day(Store& store, Timestamp now) {
    const std::chrono::year_month_day today(std::chrono::floor<std::chrono::days>(to_local(now)));
    if (today == store.day) return false;
    store.day = today;
    store.answered_today = 0;
    return true;
}

}  // namespace pelko::inline store
