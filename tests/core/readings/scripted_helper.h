/*
 * Puts a shell script in the place of an agent's program, so a test decides what a run prints and
 * when it ends. The two sides meet in a folder of numbered files: a run writes input-0, input-1
 * and so on, then waits for the script of the same number. Scripts may be queued ahead, as both
 * counts start at 0.
 */
#pragma once

#include "tests/core/readings/samples.h"
#include "tests/support/core/test_core.h"
#include "tests/support/eventually.h"

namespace pelko::readings {

/// Stands in for an agent's program. Each run keeps its input, waits until the test has said what
/// it does, and does it.
class ScriptedHelper {
public:
    ScriptedHelper(const test::Scratch& home, std::string name)
        : home_(home), name_(std::move(name)) {}

    // Calls with auth answer at once and take no number. The input gets its final name by mv only
    // when complete, so whoever sees input-$n can read all of it. The script is sourced, so it
    // knows $n and its exit ends the run.
    void install() const {
        home_.make_folder(name_ + "-runs");
        home_.write_script("bin/" + name_, fmt::format(R"(
cd "$HOME/{}-runs"
case "$1" in
    auth) [ -e signed-out ] && echo '{{"loggedIn":false}}' || echo '{{"loggedIn":true}}'; exit ;;
    -p | exec) ;;
    *) exit 1 ;;
esac
n=0; while [ -e input-$n ]; do n=$((n + 1)); done
cat > input; mv input input-$n
while [ ! -e script-$n ]; do sleep 0.01; done
. ./script-$n
)",
                                                       name_));
    }

    void sign_out() const { home_.write(file("signed-out"), ""); }

    /// Says what the next run does, in the shell's language.
    void will(std::string_view script) {
        ASSERT_TRUE(files::replace(home_ / file(fmt::format("script-{}", scripted_++)), script));
    }

    // Claude's answer goes to stdout inside a JSON object, the other's into a file; quoting keeps
    // the shell from changing it.
    void will_answer(std::string_view answer) {
        will(name_ == "claude"
                 ? "printf %s " + text::shell_quoted(
                                      json::to_text(json::Value(json::Object{{"result", answer}})))
                 : fmt::format(R"(printf %s {} > "$HOME/.pelko/helper-io/answer.txt")",
                               text::shell_quoted(answer)));
    }

    void will_fail(std::string_view output) {
        will(fmt::format("echo {}; exit 1", text::shell_quoted(output)));
    }

    // Tells that a run has begun, not that it has ended.
    bool has_run(size_t index) const { return files::exists(home_ / input_file(index)); }

    /// Waits for that run to begin.
    std::string input(size_t index) const {
        EXPECT_TRUE(test::eventually([&] { return has_run(index); })) << name_ << " run " << index;
        return home_.read(input_file(index));
    }

private:
    Path file(std::string_view name) const { return Path(name_ + "-runs") / name; }
    Path input_file(size_t index) const { return file(fmt::format("input-{}", index)); }

    const test::Scratch& home_;
    std::string name_;
    size_t scripted_ = 0;
};

}  // namespace pelko::readings
