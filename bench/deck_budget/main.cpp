// Fits a deck that is far too large into one envelope for a phone.

#include "base/json/codec.h"
#include "bench/support/busy_user.h"
#include "bench/support/measure.h"
#include "remote/bridge/deck_budget.h"

int main() {
    using namespace pelko;
    constexpr int runs = 100;

    // Every step of the shortening has work to do.
    AppState state = bench::busy_state(500, 1000);
    for (size_t index = 0; index < state.sessions.size(); index += 10) {
        state.sessions[index].follow_ups = {{.items = {{.text = std::string(3000, 'x')}}}};
    }
    for (size_t index = 0; index < state.deck.size(); index += 10) {
        state.deck[index].body = std::string(3000, 'x');
    }
    const bridge::Deck deck = bridge::deck_of(state, {"5f1d3c0a9b7e4d26", "Studio"});
    const wire::Payload whole = deck;

    bench::Samples fitting;
    for (int run = 0; run < runs; ++run) {
        bridge::Deck copy = deck;
        fitting.add(
            bench::seconds_of([&] { bench::keep(bridge::build_phone_deck(std::move(copy))); }));
    }
    const auto encoding = bench::measure(runs, [&] { bench::keep(json::to_text(whole)); });
    bench::report_ratio("Fitting 1,000 chats and 500 cards for a phone, against encoding them",
                        fitting.median(), encoding.median(), 5);
}
