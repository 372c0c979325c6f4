// An agent's message becomes a card under the core lock, so the work must stay linear in the text,
// whatever the text is.

#include "core/messages/digest.h"

#include <fmt/format.h>
#include <malloc.h>

#include "bench/support/measure.h"
#include "core/messages/gist.h"
#include "core/messages/grounding.h"
#include "core/messages/markdown.h"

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
    {"quotes that never close", "“a 'it's "},
    {"names that are never listed together", "foo_bar x baz_qux y "},
    {"one endless sentence", "! "},
    {"links and addresses on one line", "[a](https://a.test/x) https://b.test/y "},
    {"addresses that hold brackets", "http://a.b[)- [x](https://c.test/) "},
};

void digest_and_gist(std::string_view message) {
    bench::keep(messages::build_digest(message));
    bench::keep(messages::message_gist(message));
}

void text_checks(std::string_view message) {
    bench::keep(messages::is_plain_message(message));
    bench::keep(messages::ends_in_question(message));
    bench::keep(messages::detail_terms(message));
    bench::keep(messages::is_grounded("Merge `fix/login` as #43", message));
    bench::keep(messages::label_backed_by_sentence("foo_bar+baz_qux #3-#5", message));
}

struct Work {
    const char* name;
    void (&run)(std::string_view message);
};

constexpr Work works[] = {{"digest and gist", digest_and_gist}, {"text checks", text_checks}};

double seconds_for(const Work& work, std::string_view piece, size_t bytes) {
    std::string message;
    while (message.size() < bytes) message += piece;
    return bench::measure(15, [&] { work.run(message); }).median();
}

}  // namespace

int main() {
    // Keep freed memory, or only the larger text would pay for page faults on every run.
    constexpr int kept_bytes = 32 << 20;
    mallopt(M_MMAP_THRESHOLD, kept_bytes);
    mallopt(M_TRIM_THRESHOLD, kept_bytes);

    for (const auto& work : works) {
        bench::report_time(fmt::format("{} of a 4 kB report", work.name),
                           seconds_for(work, report, 4000));
        for (const auto& [name, piece] : samples) {
            bench::report_ratio(fmt::format("{}, 1 MB against 100 kB: {}", work.name, name),
                                seconds_for(work, piece, small_bytes * growth),
                                seconds_for(work, piece, small_bytes), linear_limit);
        }
    }
}
