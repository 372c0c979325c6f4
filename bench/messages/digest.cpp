// An agent's message becomes a card under the core lock, so the work must stay linear in the text,
// whatever the text is.

#include "core/messages/digest.h"

#include <fmt/format.h>
#include <malloc.h>

#include "bench/support/measure.h"
#include "core/messages/gist.h"

namespace {

using namespace pelko;

constexpr size_t small_bytes = 100'000;
constexpr size_t growth = 10;
constexpr double linear_limit = 1.5 * growth;

constexpr std::string_view report =
    "Done! I moved the parser to `core/parser.cpp` in 4f2e99e and opened "
    "https://github.com/acme/app/pull/12, see [the notes](https://example.com/notes).\n\n"
    "- **Tests** pass. It runs on http://localhost:3000/.\n```sh\nmake test\n```\n";

struct Sample {
    const char* name;
    std::string_view piece;
};

constexpr Sample samples[] = {
    {"a report", report},
    {"brackets that never close", "[a]( [ "},
    {"addresses after colons on one line", "see: https://a.test "},
    {"embeds that never close", "<agent-embed src=x> ` "},
    {"one endless sentence", "! "},
};

double seconds_for(std::string_view piece, size_t bytes) {
    std::string message;
    while (message.size() < bytes) message += piece;
    return bench::measure(15,
                          [&] {
                              bench::keep(messages::build_digest(message));
                              bench::keep(messages::message_gist(message));
                          })
        .median();
}

}  // namespace

int main() {
    // Keep freed memory, or only the larger text would pay for page faults on every run.
    constexpr int kept_bytes = 32 << 20;
    mallopt(M_MMAP_THRESHOLD, kept_bytes);
    mallopt(M_TRIM_THRESHOLD, kept_bytes);

    bench::report_time("digest and gist of a 4 kB report", seconds_for(report, 4000));
    for (const auto& [name, piece] : samples) {
        bench::report_ratio(fmt::format("digest and gist, 1 MB against 100 kB: {}", name),
                            seconds_for(piece, small_bytes * growth),
                            seconds_for(piece, small_bytes), linear_limit);
    }
}
