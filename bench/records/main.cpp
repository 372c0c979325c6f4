// Reads and writes the deck of a busy user.

#include <simdjson.h>

#include <cstdlib>

#include "base/json/codec.h"
#include "bench/support/busy_user.h"
#include "bench/support/measure.h"

namespace {

using namespace pelko;

constexpr int card_count = 500;
constexpr int session_count = 200;
constexpr int runs = 300;

}  // namespace

int main() {
    const AppState state = bench::busy_state(card_count, session_count);
    const std::string text = json::to_text(state);
    const simdjson::padded_string padded(text);
    simdjson::dom::parser parser;
    if (json::from_text<AppState>(text) != state || parser.parse(padded).error()) {
        return EXIT_FAILURE;
    }

    const auto median = [](auto work) {
        return bench::measure(runs, [&] { bench::keep(work()); }).median();
    };
    const double parsing = median([&] { return parser.parse(padded).error(); });
    const double reading = median([&] { return json::from_text<AppState>(text); });
    const double writing = median([&] { return json::to_text(state); });
    bench::report_ratio("Reading 500 cards and 200 sessions, against a bare parse", reading,
                        parsing, 6);
    bench::report_ratio("Writing them, against reading", writing, reading, 1);
}
