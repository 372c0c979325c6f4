// The peak memory of showing a Claude Code chat's history that holds one very long line, a tool's
// result, against the same history without it.

#include <fcntl.h>

#include <stdexcept>

#include "base/files.h"
#include "bench/support/measure.h"
#include "core/agent_files/claude/transcript_history.h"
#include "tests/support/claude_transcript.h"

namespace {

using namespace pelko;

constexpr size_t long_line_bytes = size_t{64} << 20;
constexpr size_t written_piece_bytes = size_t{1} << 20;

/// Writes the transcript a piece at a time, so that this process never holds the long line.
void write_transcript(const Path& path, bool has_long_line) {
    const auto file = files::open(path, O_WRONLY | O_CREAT | O_TRUNC).value();
    test::ClaudeTranscript chat;
    files::write_all(file, chat.prompt("What does the log say?")
                               .call("a", "Read", R"({"file_path":"/srv/app/build.log"})")
                               .take())
        .value();
    const auto result = chat.result("a", "@").take();
    const size_t filler = result.find('@');
    files::write_all(file, result.substr(0, filler)).value();
    if (has_long_line) {
        const std::string piece(written_piece_bytes, 'x');
        for (size_t written = 0; written < long_line_bytes; written += piece.size()) {
            files::write_all(file, piece).value();
        }
    }
    files::write_all(file, result.substr(filler + 1)).value();
    files::write_all(file, chat.reply("It failed at the link step.").take()).value();
}

double peak_mb_of_showing(const Path& transcript) {
    return bench::peak_resident_mb_of([&] {
        claude_files::TranscriptIndexes indexes;
        const auto page = indexes.page(transcript, std::nullopt, 80);
        if (page.items.size() != 3) throw std::runtime_error("the history was not shown whole");
    });
}

}  // namespace

int main() {
    const auto folder = files::TemporaryFolder::create("pelko-bench-").value();
    const Path plain = folder.path() / "plain.jsonl";
    const Path with_long_line = folder.path() / "long.jsonl";
    write_transcript(plain, false);
    write_transcript(with_long_line, true);

    // Once first, so that both readings find the code and the allocator as they are.
    peak_mb_of_showing(plain);
    const double without = peak_mb_of_showing(plain);
    const double with = peak_mb_of_showing(with_long_line);
    bench::report_memory_ratio(
        "Peak memory showing a Claude Code history with a 64 MiB tool result line, against none",
        with, without, 1.2);
}
