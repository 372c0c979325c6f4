// The chat list of somebody who has had ten thousand chats with Claude Code.

#include <sys/stat.h>

#include "base/ids.h"
#include "bench/support/hook_runs.h"
#include "bench/support/measure.h"
#include "core/agent_files/claude/locations.h"
#include "core/chats/chat_list.h"
#include "core/chats/session_view.h"
#include "core/sessions/runtime.h"
#include "tests/support/claude_transcript.h"
#include "tests/support/core/test_core.h"
#include "tests/support/locations.h"

namespace {

using namespace pelko;
using namespace bench;

constexpr size_t many_chats = 10'000;
constexpr size_t few_chats = 100;
// 10,000 chats make 100 project folders, and the small history of 100 chats has just one.
constexpr size_t chats_per_project = 100;
constexpr int runs = 21;
constexpr int cold_scans = 5;

/// A running core on a home with so many past chats.
struct History : test::TestCore {
    explicit History(size_t count) {
        // The padding gives each transcript some bulk, and the word "rounds" puts a match for one
        // of the searches into every chat.
        const std::string reply = "The total is wrong because it rounds. " + std::string(2000, '.');
        for (size_t number = 0; number < count; ++number) {
            // Integer division: chats 0 to 99 go to "app-0", chat 100 starts "app-1".
            const auto folder =
                home.make_folder(fmt::format("code/app-{}", number / chats_per_project));
            test::ClaudeTranscript chat(folder);
            chat.prompt(fmt::format("Look into ticket {}", number)).reply(reply).prompt("Thanks");
            transcripts.push_back(home.write(claude_files::usual_transcript_path(
                                                 config.claude_home, folder.native(), new_uuid()),
                                             chat.take()));
        }
        // The core starts only once the files are written, and the catalog is filled here, so that
        // the searches don't pay for the first scan.
        chats::refresh_catalog(start());
    }

    // The transcript was named after a new UUID, so its stem serves as the session's id. `value()`
    // throws if the session isn't found, so a failed lookup can't count as a fast one.
    double seconds_to_get_a_session() {
        const std::string id = transcripts.back().stem();
        return measure(1000, [&] { keep(chats::core_get_session(core(), id).value()); }).median();
    }

    std::vector<Path> transcripts;
};

void report_searches(History& history) {
    // "ticket 4711" occurs in the prompt of one chat only, while "rounds" occurs in the reply of
    // all 10,000: a rare match and a common one.
    for (const auto* query : {"", "ticket 4711", "rounds"}) {
        Samples stat_all, search;
        for (int run = 0; run < runs; ++run) {
            // A stat of each transcript is the yardstick: roughly what it costs just to ask
            // whether any file has changed.
            stat_all.add(seconds_of([&] {
                struct stat status;
                for (const auto& path : history.transcripts) keep(::stat(path.c_str(), &status));
            }));
            search.add(seconds_of([&] {
                // `at(0)` throws on an empty result, so a search that finds nothing can't pass.
                keep(
                    chats::core_search_sessions(history, query, chats::default_search_limit).at(0));
            }));
        }
        report_ratio(
            fmt::format("Searching 10,000 chats for \"{}\", against a stat of each", query),
            search.median(), stat_all.median(), 3);
    }
}

/// Hiding the transcripts empties the catalog, so that bringing them back makes a cold scan.
void report_hooks_during_cold_scans(History& history) {
    const Path projects = history.config.claude_home / "projects";
    const Path hidden = history.home / "hidden";
    history.home.write("event", pre_tool_use_event("running"));
    const auto time_a_hook = [&] {
        return seconds_of(
            [&] { run_as_hook(test::built_program("pelko-hook"), history.home.path()); });
    };

    Samples quiet, scanning;
    size_t remembered = 0;
    for (int scan = 0; scan < cold_scans; ++scan) {
        files::rename(projects, hidden).value();
        chats::refresh_catalog(history);
        // Read while the transcripts are hidden and added up over all the scans, so a single
        // leftover in any of them shows in the sum.
        remembered += history.core().sessions->catalog.cached_transcripts();
        for (int run = 0; run < 100; ++run) quiet.add(time_a_hook());

        files::rename(hidden, projects).value();
        TaskGroup tasks;
        const auto list =
            tasks.spawn_blocking("list", [&] { keep(chats::build_chat_list(history, {})); });
        while (list.is_running()) scanning.add(time_a_hook());
    }
    report_amount("Deleted transcripts that the catalog remembers", double(remembered), "files", 0);
    report_ratio("A hook during a cold scan, against a quiet one", scanning.median(),
                 quiet.median(), 1.5);
}

}  // namespace

int main() {
    History many(many_chats);
    report_searches(many);
    report_ratio("get_session among 10,000 chats, against among 100",
                 many.seconds_to_get_a_session(), History(few_chats).seconds_to_get_a_session(),
                 1.5);
    // Comes last because it moves away the transcripts that the measurements above read.
    report_hooks_during_cold_scans(many);
}
