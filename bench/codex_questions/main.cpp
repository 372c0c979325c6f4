// The peak memory of finding a question in a Codex desktop rollout that holds one very long line,
// against the same rollout without it.

#include <fcntl.h>

#include <stdexcept>

#include "base/files.h"
#include "bench/support/measure.h"
#include "core/agent_files/codex/question_reader.h"
#include "tests/support/rollout_lines.h"

namespace {

using namespace pelko;
using namespace test::rollout;

constexpr size_t long_line_bytes = size_t{256} << 20;
constexpr size_t written_piece_bytes = size_t{1} << 20;

const std::string form = asked("k", R"([{"title":"Ship?","options":["Yes","No"]}])");

/// Writes the rollout a piece at a time, so that this process never holds the long line.
void write_rollout(const Path& path, bool has_long_line) {
    const auto file = files::open(path, O_WRONLY | O_CREAT | O_TRUNC).value();
    files::write_all(file, meta("thread", "Codex Desktop") + turn_event("task_started")).value();
    if (has_long_line) {
        const auto line = agent("@");
        const size_t filler = line.find('@');
        files::write_all(file, line.substr(0, filler)).value();
        const std::string piece(written_piece_bytes, 'x');
        for (size_t written = 0; written < long_line_bytes; written += piece.size()) {
            files::write_all(file, piece).value();
        }
        files::write_all(file, line.substr(filler + 1)).value();
    }
    files::write_all(file, form).value();
}

double peak_mb_of_reading(const Path& rollout) {
    return bench::peak_resident_mb_of([&] {
        codex_files::DesktopQuestionReader reader;
        reader.catch_up(rollout, "thread").value();
        if (reader.open_questions().size() != 1)
            throw std::runtime_error("the question was missed");
    });
}

}  // namespace

int main() {
    const auto folder = files::TemporaryFolder::create("pelko-bench-").value();
    const Path plain = folder.path() / "plain.jsonl";
    const Path with_long_line = folder.path() / "long.jsonl";
    write_rollout(plain, false);
    write_rollout(with_long_line, true);

    // Once first, so that both readings find the code and the allocator as they are.
    peak_mb_of_reading(plain);
    const double without = peak_mb_of_reading(plain);
    const double with = peak_mb_of_reading(with_long_line);
    bench::report_memory_ratio(
        "Peak memory finding a question behind a 256 MiB rollout line, "
        "against none",
        with, without, 1.2);
}
