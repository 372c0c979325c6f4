#pragma once

#include <gmock/gmock.h>

#include "base/process.h"

#include "tests/support/core/hooked_chat.h"
#include "tests/support/core/test_core.h"
#include "tests/support/eventually.h"
#include "tests/support/results.h"
#include "tests/support/rollout_lines.h"

namespace pelko::codex {

/// A Codex chat that runs outside Pelko, with a `codex` program that notes what it is asked to
/// queue.
class OutsideChat : public testing::Test {
protected:
    OutsideChat() {
        test.config.codex_frontmost = false;
        test.home.write_script("bin/codex",
                               R"(printf '%s|' "$@" >> queued.part; mv queued.part queued)");
    }

    test::HookedChat chat() { return {test.core(), test.home.path(), "T", "codex"}; }

    void write_rollout(std::string_view originator, json::Value source = "cli") {
        test.home.write(rollout, test::rollout::meta("T", originator, source));
    }
    test::HookRun send(std::string_view event, json::Object members = {},
                       std::string_view turn = "t1") {
        members.set("turn_id", turn);
        members.set("transcript_path", rollout.native());
        return chat().send(event, members);
    }
    test::HookRun use_tool(std::string_view event, std::string_view command = "make") {
        return send(event,
                    {{"tool_name", "Bash"}, {"tool_input", json::Object{{"command", command}}}});
    }

    /// A Codex that holds the chat's rollout open as it runs, until it is dropped.
    Child run_codex() {
        auto codex =
            test::must(Child::spawn({.program = "/bin/sh",
                                     .arguments = {"-c", R"(exec 3<"$0"; echo; read _)", rollout},
                                     .input = Stdio::Pipe,
                                     .output = Stdio::Pipe}));
        // Its line comes once the rollout is open.
        test::must(codex.output.read_line());
        return codex;
    }

    /// Waits for the arguments of the program's run.
    std::string queued() {
        EXPECT_TRUE(test::eventually([&] {
            return files::exists(test.home / "queued") &&
                   test.lock()->store.replies_in_flight.empty();
        }));
        return test.home.read("queued");
    }

    test::TestCore test;
    const Path rollout =
        test.config.codex_home / "sessions/2025/01/02/rollout-2025-01-02T03-04-05-T.jsonl";
};

}  // namespace pelko::codex
