// The first page of a long Claude Code chat, against parsing its transcript once and nothing else.

#include <simdjson.h>

#include "base/text.h"
#include "bench/support/measure.h"
#include "core/agent_files/claude/transcript_history.h"
#include "tests/support/claude_transcript.h"
#include "tests/support/scratch.h"

namespace {

using namespace pelko;

constexpr size_t transcript_bytes = 100'000'000;
constexpr size_t page_size = 80;
constexpr int runs = 7;

/// Like a real one, it is mostly the output of tools, which Claude Code records twice.
std::string turn(test::ClaudeTranscript& chat) {
    // The quotation marks have to be escaped in JSON, so a parser can't just copy this text
    // through.
    const auto output = text::join(
        std::vector<std::string_view>(30, "src/cart.ts:42:  const \"total\" = price * quantity;"),
        "\n");
    chat.prompt("Why is the total wrong?");
    chat.call("todo", "TodoWrite", R"({"todos":[{"content":"Look","status":"pending"}]})")
        .result("todo");
    for (int step = 0; step < 8; ++step) {
        chat.call("search", "Bash", R"({"command":"rg total src"})");
        // The same output goes in twice, as the result's text and as "stdout" in the structured
        // copy.
        chat.result("search", output, json::to_text(json::Object{{"stdout", output}}));
    }
    return chat.reply("It rounds each line before it adds them up.").take();
}

}  // namespace

int main() {
    const test::Scratch folder;
    const Path transcript = folder / "chat.jsonl";
    test::ClaudeTranscript chat;
    // Appends turn by turn instead of building 100 MB in memory, which would raise the peak that
    // is reported below.
    for (size_t size = 0; size < transcript_bytes;) {
        const auto lines = turn(chat);
        folder.append(transcript, lines);
        size += lines.size();
    }
    // `at(0)` throws on an empty page, so a history that yields nothing can't be timed as a
    // success.
    const auto newest_page = [&](claude_files::TranscriptIndexes& indexes) {
        bench::keep(indexes.page(transcript, std::nullopt, page_size).items.at(0));
    };

    claude_files::TranscriptIndexes indexes;
    const double resident_before = bench::resident_mb();
    // Has to run before the transcript is loaded for simdjson, since the process's peak would then
    // include those 100 MB. It also fills `indexes`, which the last measurement relies on.
    newest_page(indexes);
    bench::report_memory("Extra memory for the first page of a 100 MB transcript",
                         bench::peak_resident_mb() - resident_before, 100);
    if (bench::memory_rows_only()) return 0;

    const auto contents = simdjson::padded_string::load(transcript.native()).value();
    const auto bare = bench::measure(runs, [&] {
        simdjson::dom::parser parser;
        // `parse_many` parses as it is iterated, so without this loop hardly any work would be
        // timed.
        for (auto line : parser.parse_many(contents)) bench::keep(line);
    });
    const auto first = bench::measure(runs, [&] {
        // A new object each run, so that nothing remembered from an earlier page helps.
        claude_files::TranscriptIndexes fresh;
        newest_page(fresh);
    });
    bench::report_ratio("That page, against one simdjson pass over the bytes in memory",
                        first.median(), bare.median(), 3);

    // `indexes` knows the transcript already, so each run has one new line to take in. The limit
    // of 0.05 is a twentieth of the first page's time.
    const auto grown = bench::measure(runs, [&] {
        folder.append(transcript, chat.reply("More").take());
        newest_page(indexes);
    });
    bench::report_ratio("The page after an appended line, against the first", grown.median(),
                        first.median(), 0.05);
}
