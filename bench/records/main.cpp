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

    // In turns, so that all three meet the same load.
    bench::Samples parsing, reading, writing;
    for (int run = 0; run < runs; ++run) {
        parsing.add(bench::seconds_of([&] { bench::keep(parser.parse(padded).error()); }));
        reading.add(bench::seconds_of([&] { bench::keep(json::from_text<AppState>(text)); }));
        writing.add(bench::seconds_of([&] { bench::keep(json::to_text(state)); }));
    }
    bench::report_ratio("Reading 500 cards and 200 sessions, against a bare parse",
                        reading.median(), parsing.median(), 6);
    bench::report_ratio("Writing them, against reading", writing.median(), reading.median(), 1);
}
