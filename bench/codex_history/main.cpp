// The first page of a long Codex chat, against parsing its rollout once and doing nothing else.

#include <fcntl.h>
#include <simdjson.h>

#include "base/files.h"
#include "base/text.h"
#include "bench/support/measure.h"
#include "core/agent_files/codex/rollout_index.h"
#include "tests/support/rollout_lines.h"

namespace {

using namespace pelko;
using namespace test::rollout;

constexpr size_t rollout_bytes = 100'000'000;
constexpr size_t page_size = 80;
constexpr int runs = 7;

// Joins that many copies with nothing between them: "ab" three times gives "ababab".
std::string repeated(std::string_view piece, int times) {
    return text::join(std::vector(times, piece), "");
}

/// Like a real one, it is mostly the output of commands, which Codex records twice.
std::string turn(int number) {
    // This `\n` is a real line break, which is escaped when the record is written as JSON. The one
    // in `patching_turn` is not.
    const auto output = repeated("src/cart.ts:42:  const \"total\" = price * quantity;\n", 40);
    auto lines = turn_event("task_started", std::to_string(number)) +
                 completed({{"type", "UserMessage"}, {"content", "Why is the total wrong?"}}) +
                 call("update_plan", "plan", R"({"plan":[{"step":"Look","status":"pending"}]})");
    for (int step = 0; step < 8; ++step) {
        // Turn and step together, as in "call_3_7", keep the ids distinct across the rollout, so
        // that each output belongs to one call.
        const auto id = fmt::format("call_{}_{}", number, step);
        lines += call("exec_command", id, R"({"cmd":"rg total src"})") +
                 completed({{"type", "CommandExecution"},
                            {"id", id},
                            {"command", json::Array{"/bin/bash", "-lc", "rg total src"}},
                            {"aggregated_output", output}}) +
                 call_output(id, output) +
                 record("event_msg", {{"type", "token_count"}, {"total_tokens", 48211}});
    }
    return lines + completed({{"type", "AgentMessage"}, {"content", repeated("It rounds. ", 60)}}) +
           turn_event("task_complete", std::to_string(number));
}

/// One long turn in which Codex writes a file of its own at every step.
std::string patching_turn(int steps) {
    // In a raw string `\n` stays a backslash and an "n". That is needed because the text is pasted
    // into hand-written JSON below, where a real line break would be invalid.
    const auto file =
        repeated(R"(+export const total = (price, quantity) => price * quantity;\n)", 60);
    auto lines = turn_event("task_started") +
                 completed({{"type", "UserMessage"}, {"content", "Write the shop"}});
    for (int step = 0; step < steps; ++step) {
        const auto id = fmt::format("patch_{}", step);
        // The doubled braces are `fmt`'s escape for the single ones of the JSON object; only the
        // step and the file's lines are filled in.
        const auto patch = fmt::format(
            R"({{"cmd":"apply_patch <<'EOF'\n*** Begin Patch\n*** Add File: src/{}.ts\n{}*** End Patch\nEOF"}})",
            step, file);
        lines += completed({{"type", "AgentMessage"}, {"content", "Next file."}}) +
                 call("exec_command", id, patch) +
                 completed({{"type", "FileChange"}, {"id", id}, {"status", "completed"}}) +
                 call_output(id, "Exit code: 0");
    }
    // No "task_complete" follows, so the turn is still open when its page is asked for.
    return lines;
}

/// The text is in memory already, so this does not even pay for reading the file.
void parse_every_line(const simdjson::padded_string& rollout) {
    // One parser for all lines, so that its buffers are reused and the baseline stays as lean as
    // it can be.
    simdjson::dom::parser parser;
    for (const auto line : text::lines(rollout)) {
        // `false` tells simdjson not to copy the line for padding. It may read past the line's
        // end, which works because later lines or the padding of `padded_string` follow in memory.
        bench::keep(parser.parse(line.data(), line.size(), false).value());
    }
}

}  // namespace

int main() {
    const auto folder = files::TemporaryFolder::create("pelko-bench-").value();
    const Path rollout = folder.path() / "rollout.jsonl";
    std::string contents;
    // Only whole turns are added, so the rollout ends up larger than the limit by less than one
    // turn.
    for (int number = 0; contents.size() < rollout_bytes; ++number) contents += turn(number);
    files::write(rollout, contents).value();

    const auto newest_page = [&](codex_files::RolloutIndexes& indexes) {
        bench::keep(indexes.page(rollout, std::nullopt, page_size).items.at(0));
    };
    const simdjson::padded_string in_memory(contents);
    const auto bare = bench::measure(runs, [&] { parse_every_line(in_memory); });
    const auto first = bench::measure(runs, [&] {
        // Starts without any index, so that every run reads the rollout from scratch.
        codex_files::RolloutIndexes fresh;
        newest_page(fresh);
    });
    bench::report_ratio("First page of a 100 MB rollout, against one simdjson pass", first.median(),
                        bare.median(), 3);

    codex_files::RolloutIndexes indexes;
    // The first read happens outside the timing, so that the runs below measure only what an
    // appended line costs.
    newest_page(indexes);
    const auto file = files::open(rollout, O_WRONLY | O_APPEND).value();
    const auto grown = bench::measure(runs, [&] {
        // Each run appends before it asks, so no run meets an unchanged file. The write is part of
        // the time.
        files::write_all(file, completed({{"type", "AgentMessage"}, {"content", "More"}})).value();
        newest_page(indexes);
    });
    bench::report_time("The page after an appended line", grown.median());
    // The last run above has already taken in the last appended line, so nothing is new to any of
    // these runs.
    bench::report_time("The page of an unchanged rollout",
                       bench::measure(runs, [&] { newest_page(indexes); }).median());

    const Path patching = folder.path() / "patching.jsonl";
    // 5,000 patches of 60 lines each make 300,000 added lines within a single turn.
    files::write(patching, patching_turn(5'000)).value();
    codex_files::RolloutIndexes patched;
    // Fills the index before the timing starts.
    bench::keep(patched.page(patching, std::nullopt, page_size).items.at(0));
    bench::report_time("The page of an unchanged turn of 5,000 patches",
                       bench::measure(runs, [&] {
                           // The file stays as it is, so this shows what building a page from one
                           // huge turn costs when there is nothing new to read.
                           bench::keep(patched.page(patching, std::nullopt, page_size).items.at(0));
                       }).median());
}
