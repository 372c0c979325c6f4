// The peak memory of showing a chat's history that holds one very long line, against the same
// history without it: a Claude Code transcript with a tool's long result, one with a message of
// many numbers, and a compressed Codex rollout with a long message.

#include <fcntl.h>
#include <zstd.h>

#include <memory>
#include <stdexcept>

#include "base/files.h"
#include "bench/support/measure.h"
#include "core/agent_files/claude/transcript_history.h"
#include "core/agent_files/codex/rollout_index.h"
#include "tests/support/claude_transcript.h"
#include "tests/support/rollout_lines.h"

namespace {

using namespace pelko;

// 67,108,864 bytes, written as 64 pieces.
constexpr size_t long_line_bytes = size_t{64} << 20;
constexpr size_t written_piece_bytes = size_t{1} << 20;
constexpr size_t short_filler_bytes = 100;

/// Writes `line` with `filler` bytes of `unit` over and over in place of its "@", a piece at a
/// time, so that this process never holds the long line.
template <class Write>
void write_with_filler(const Write& write, std::string_view line, size_t filler,
                       std::string_view unit = "x") {
    // `line` must hold an "@", and the first one counts. Without it `at` would be npos, and the
    // whole line would be written both before the filler and after it.
    const size_t at = line.find('@');
    write(line.substr(0, at));
    std::string piece(written_piece_bytes, '\0');
    // Each piece starts again at the first character of `unit`. A piece of 1,048,576 bytes is one
    // byte longer than a whole number of "1.25,", so it ends in "1" and the next begins with
    // "1.25,": the seam reads "11.25,", which is still a number.
    for (size_t at = 0; at < piece.size(); ++at) piece[at] = unit[at % unit.size()];
    for (size_t written = 0; written < filler; written += piece.size()) {
        // `substr` stops at the end of the piece, so only the last write is cut short: a filler of
        // 100 bytes is one write of 100.
        write(std::string_view(piece).substr(0, filler - written));
    }
    write(line.substr(at + 1));
}

// The chat is taken in three parts, so that only the line of the tool's result goes through the
// filler. Files written with different fillers differ in nothing else.
void write_transcript(const Path& path, size_t filler) {
    const auto file = files::open(path, O_WRONLY | O_CREAT | O_TRUNC).value();
    const auto write = [&](std::string_view bytes) { files::write_all(file, bytes).value(); };
    test::ClaudeTranscript chat;
    write(chat.prompt("What does the log say?")
              .call("a", "Read", R"({"file_path":"/srv/app/build.log"})")
              .take());
    write_with_filler(write, chat.result("a", "@").take(), filler);
    write(chat.reply("It failed at the link step.").take());
}

/// A message whose long line is numbers, each of which its short copy checks as it keeps it.
void write_transcript_of_numbers(const Path& path, size_t filler) {
    const auto file = files::open(path, O_WRONLY | O_CREAT | O_TRUNC).value();
    const auto write = [&](std::string_view bytes) { files::write_all(file, bytes).value(); };
    test::ClaudeTranscript chat;
    write(chat.prompt("How long did the steps take?").take());
    // The "1" behind the "@" keeps the list valid JSON wherever the filler stops. After 100 bytes
    // it follows a comma and is a number of its own; after 64 MiB it follows a "1" and makes 11.
    write_with_filler(write,
                      chat.message("assistant", R"([{"type":"text","text":"Here they are."}])",
                                   R"(,"timings":[@1])")
                          .take(),
                      filler, "1.25,");
    write(chat.reply("The link step took longest.").take());
}

// Compresses while it writes, all of it into a single zstd frame, so neither the long line nor its
// packed form is ever whole in memory.
void write_compressed_rollout(const Path& path, size_t filler) {
    using namespace test::rollout;
    const auto file = files::open(path, O_WRONLY | O_CREAT | O_TRUNC).value();
    const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(),
                                                                       ZSTD_freeCCtx);
    std::string packed(ZSTD_CStreamOutSize(), '\0');
    // Feeds `bytes` to the compressor and writes out whatever it yields. `input` outlives the
    // rounds of the loop because its `pos` records how far the compressor has read, while `output`
    // starts afresh each round, its bytes being in the file by then.
    const auto pack = [&](std::string_view bytes, ZSTD_EndDirective mode) {
        ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
        for (bool done = false; !done;) {
            ZSTD_outBuffer output{packed.data(), packed.size(), 0};
            const size_t left = ZSTD_compressStream2(context.get(), &output, &input, mode);
            if (ZSTD_isError(left)) throw std::runtime_error(ZSTD_getErrorName(left));
            files::write_all(file, std::string_view(packed).substr(0, output.pos)).value();
            // When continuing, it is enough that the input is used up, as zstd may keep some
            // output back for later. When ending, only a return of 0 says that the frame is
            // complete and flushed.
            done = mode == ZSTD_e_end ? left == 0 : input.pos == input.size;
        }
    };
    const auto write = [&](std::string_view bytes) { pack(bytes, ZSTD_e_continue); };
    write(user("What does the log say?"));
    write_with_filler(write, agent("@"), filler);
    write(agent("It failed at the link step."));
    // Writes what the compressor still holds and closes the frame, without which the file would
    // break off in the middle.
    pack({}, ZSTD_e_end);
}

// The indexes are made inside the measured function, so that what they keep counts towards the
// peak. Three items are expected with the long line and without it, so a history that left the
// line's item out could not pass for a cheap one.
double peak_mb_of_showing(const Path& transcript) {
    return bench::peak_resident_mb_of([&] {
        claude_files::TranscriptIndexes indexes;
        const auto page = indexes.page(transcript, std::nullopt, 80);
        if (page.items.size() != 3) throw std::runtime_error("the history was not shown whole");
    });
}

// `shown` differs between the files: 3 for the plain rollout, 2 for the one whose long message is
// left out.
double peak_mb_of_showing_rollout(const Path& rollout, size_t shown) {
    return bench::peak_resident_mb_of([&] {
        codex_files::RolloutIndexes indexes;
        const auto page = indexes.page(rollout, std::nullopt, 80);
        if (page.items.size() != shown) throw std::runtime_error("the history was not shown");
    });
}

}  // namespace

// Writes all six files before the first reading, then compares each history that has a long line
// with its plain twin, which is read just before it.
int main() {
    const auto folder = files::TemporaryFolder::create("pelko-bench-").value();
    const Path plain = folder.path() / "plain.jsonl";
    const Path with_long_line = folder.path() / "long.jsonl";
    write_transcript(plain, short_filler_bytes);
    write_transcript(with_long_line, long_line_bytes);
    const Path plain_rollout = folder.path() / "rollout-plain.jsonl.zst";
    const Path long_rollout = folder.path() / "rollout-long.jsonl.zst";
    write_compressed_rollout(plain_rollout, short_filler_bytes);
    write_compressed_rollout(long_rollout, long_line_bytes);
    const Path plain_numbers = folder.path() / "numbers-plain.jsonl";
    const Path long_numbers = folder.path() / "numbers-long.jsonl";
    write_transcript_of_numbers(plain_numbers, short_filler_bytes);
    write_transcript_of_numbers(long_numbers, long_line_bytes);

    // Once first, so that both readings find the code and the allocator as they are.
    peak_mb_of_showing(plain);
    peak_mb_of_showing_rollout(plain_rollout, 3);
    const double without = peak_mb_of_showing(plain);
    const double with = peak_mb_of_showing(with_long_line);
    bench::report_memory_ratio(
        "Peak memory showing a Claude Code history with a 64 MiB tool result line, against none",
        with, without, 1.2);

    const double rollout_without = peak_mb_of_showing_rollout(plain_rollout, 3);
    // The long message is skipped.
    const double rollout_with = peak_mb_of_showing_rollout(long_rollout, 2);
    bench::report_memory_ratio(
        "Peak memory showing a compressed Codex history with a 64 MiB line, against none",
        rollout_with, rollout_without, 1.2);

    // These need no first run of their own, as the transcripts above have already gone through the
    // same function.
    const double numbers_without = peak_mb_of_showing(plain_numbers);
    const double numbers_with = peak_mb_of_showing(long_numbers);
    bench::report_memory_ratio(
        "Peak memory showing a Claude Code history with a 64 MiB line of numbers, against none",
        numbers_with, numbers_without, 1.2);
}
