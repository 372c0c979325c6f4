// What Pelko reads of a long Codex rollout as it closes, to tell whether the words that a running
// turn was given reached the model: the words of a turn that has only begun, and those written down
// at the start of a turn that has gone on for hundreds of megabytes since, against reading every
// record of the file once.

#include <fcntl.h>

#include <stdexcept>

#include "base/clock.h"
#include "base/files.h"
#include "base/text.h"
#include "bench/support/measure.h"
#include "core/agent_files/codex/rollout_facts.h"
#include "core/agent_files/codex/rollout_files.h"
#include "core/agent_files/codex/rollout_records.h"
#include "tests/support/rollout_lines.h"

namespace {

using namespace pelko;
using namespace test::rollout;

constexpr size_t rollout_bytes = 300'000'000;
constexpr int runs = 5;
constexpr std::string_view words = "Run the linter first";

/// One step of a turn, mostly the output of a command, as Codex records it, at `at`.
std::string step(int number, std::string_view at) {
    const auto output = text::join(
        std::vector<std::string_view>(40, "src/cart.ts:42:  total = price * qty;\n"), "");
    const auto id = fmt::format("call_{}", number);
    return record("response_item",
                  {{"type", "function_call"}, {"call_id", id}, {"arguments", "rg total src"}}, at) +
           record("response_item",
                  {{"type", "function_call_output"}, {"call_id", id}, {"output", output}}, at) +
           record("event_msg", {{"type", "agent_message"}, {"message", "Looking further."}}, at);
}

/// Writes old turns up to `before_bytes`, then a turn that is given the words and goes on to
/// `rollout_bytes`, a piece at a time.
void write_rollout(const Path& path, size_t before_bytes, Timestamp given) {
    const auto file = files::open(path, O_WRONLY | O_CREAT | O_TRUNC).value();
    size_t written = 0;
    const auto write = [&](const std::string& lines) {
        files::write_all(file, lines).value();
        written += lines.size();
    };
    const auto old = rfc3339_ms(given - 1h);
    const auto since = rfc3339_ms(given + 1s);
    write(meta("T", "pelko"));
    int number = 0;
    while (written < before_bytes) write(step(number++, old));
    write(turn_event("task_started", "last") + user(words, since));
    while (written < rollout_bytes) write(step(number++, since));
}

}  // namespace

int main() {
    const auto folder = files::TemporaryFolder::create("pelko-bench-").value();
    const auto given = wall_now() - 24h;
    const std::vector<codex_files::GivenWords> steer{{.text = std::string(words), .since = given}};
    const auto look = [&](const Path& rollout) {
        if (codex_files::words_handed_on(rollout, steer).size() != 1)
            throw std::runtime_error("the words were not found");
    };
    const Path late = folder.path() / "late.jsonl";
    const Path early = folder.path() / "early.jsonl";
    write_rollout(late, rollout_bytes - 1'000'000, given);
    write_rollout(early, 1'000'000, given);

    look(early);
    bench::report_memory("Peak memory of looking for words at the start of a 299 MB turn",
                         bench::peak_resident_mb_of([&] { look(early); }), 128);
    if (bench::memory_rows_only()) return 0;
    // What reading the whole file would cost, where all of it is read.
    const auto every_record = bench::measure(runs, [&] {
        codex_files::RolloutEvents events(codex_files::TaggedMessages::Kept);
        codex_files::for_each_rollout_line(early, [&](std::string_view line) {
            events.add(line);
        }).value();
        bench::keep(events.take());
    });
    bench::report_ratio(
        "Words given a turn that began 1 MB before the end of a 300 MB rollout, against reading "
        "every record",
        bench::measure(runs, [&] { look(late); }).median(), every_record.median(), 0.05);
    bench::report_ratio("Words at the start of a 299 MB turn, against reading every record",
                        bench::measure(runs, [&] { look(early); }).median(), every_record.median(),
                        1.5);
}
