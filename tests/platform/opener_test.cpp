/*
 * Runs the opener against shell scripts that stand in for xdg-open and for an application, and
 * checks what they are given, which errors come back, that ended children are waited for, and that
 * their output reaches the log escaped. The scripts leave their arguments and process numbers in
 * files in the scratch folder. Since they run beside the test, it polls for those files with
 * eventually before it judges them.
 */
#include "platform/opener.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "base/environment.h"
#include "base/process.h"
#include "base/text.h"
#include "base/utility.h"
#include "tests/support/eventually.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::platform {
namespace {

/// The scratch folder as the whole PATH, for as long as the test runs.
class Opener : public testing::Test {
protected:
    // The members are initialised before this body runs, so search_path already holds the old PATH
    // when it is replaced. Scripts can then use only shell builtins, full paths or a PATH that
    // they set themselves.
    Opener() { ::setenv("PATH", bin.path().c_str(), true); }
    ~Opener() override { ::setenv("PATH", search_path.c_str(), true); }

    const test::Scratch bin;
    const std::string search_path = environment_variable("PATH").value_or("");
};

/// Our standard error, which is Pelko's log, goes to a file while this lives.
class CapturedLog {
public:
    // The real standard error is duplicated before the body redirects it, or there would be
    // nothing to put back. Appending keeps writers that share the file from overwriting each
    // other.
    explicit CapturedLog(Path file) : file_(std::move(file)), saved_(::dup(STDERR_FILENO)) {
        const auto log = test::must(files::open(file_, O_WRONLY | O_CREAT | O_APPEND, 0600));
        ::dup2(log.get(), STDERR_FILENO);
    }
    CapturedLog(const CapturedLog&) = delete;
    ~CapturedLog() { ::dup2(saved_.get(), STDERR_FILENO); }

    std::string read() const { return files::read(file_).value_or(""); }

private:
    Path file_;
    Descriptor saved_;
};

TEST_F(Opener, PassesTheTargetAsOneWordAndNeverAsAnOption) {
    // The script writes how many arguments it got and the first of them, so a target split at its
    // space would show a count above 1.
    bin.write_script("xdg-open", fmt::format(R"(echo "$#: $1" >> {})", bin / "opened"));
    EXPECT_FALSE(open_with_desktop("--manual"));
    test::must(open_with_desktop("/tmp/a b; c"));
    // The whole file is compared, so it also shows that "--manual" never reached the script.
    EXPECT_TRUE(test::eventually([&] { return bin.read("opened") == "1: /tmp/a b; c\n"; }));
}

TEST_F(Opener, SaysWhenNothingOpensTheTarget) {
    // The PATH folder is still empty here, so there is no xdg-open at all. Exit status 3 below has
    // to read the same to the user, while status 4 gives another message.
    EXPECT_EQ(test::error_of(open_with_desktop("/srv/app")),
              "no program on this computer opens it");
    bin.write_script("xdg-open", "echo 'xdg-open: no method available for opening' >&2; exit 3");
    EXPECT_EQ(test::error_of(open_with_desktop("/srv/app")),
              "no program on this computer opens it");
    bin.write_script("xdg-open", "exit 4");
    EXPECT_EQ(test::error_of(open_with_desktop("/srv/app")), "the desktop could not open it");

    // An opener that runs on has started what opens the target, or has become it.
    bin.write_script("xdg-open", fmt::format("echo $$ > {}; exec /bin/sleep 60", bin / "pid"));
    test::must(open_with_desktop("/srv/app"));
    // exec keeps the process number, so the one that the shell wrote is now that of sleep.
    const auto pid = text::parse_decimal<pid_t>(text::trim(bin.read("pid")));
    ASSERT_TRUE(pid);
    EXPECT_TRUE(is_process_alive(*pid));
    ::kill(*pid, SIGTERM);
}

TEST_F(Opener, LeavesNoFinishedOpenerBehind) {
    bin.write_script("xdg-open", fmt::format("echo $$ > {}", bin / "pid"));
    test::must(open_with_desktop("https://example.com/"));
    // The newline comes last, so once it is there the number has been written in full.
    ASSERT_TRUE(test::eventually([&] { return bin.read("pid").ends_with('\n'); }));
    // A child that has ended but was never waited for keeps its entry here.
    const auto entry = Path("/proc") / text::trim(bin.read("pid"));
    EXPECT_TRUE(test::eventually([&] { return !std::filesystem::exists(entry); }));
}

TEST_F(Opener, StartsAnApplicationByItsEntryOrItsProgramAndLeavesNoneBehind) {
    // It appends one line for each start: "1:--new" when started by its entry, where %F gives no
    // argument as there are no files, and "0:" when started by its path.
    const Path program = bin.write_script(
        "editor",
        fmt::format(R"(echo "$#:$*" >> {}; echo $$ >> {})", bin / "started", bin / "pid"));
    const Path entry = bin.write(
        "applications/editor.desktop",
        fmt::format("[Desktop Entry]\nType=Application\nName=Editor\nExec={} --new %F\n", program));
    test::must(launch_application(entry));
    ASSERT_TRUE(test::eventually([&] { return bin.read("started") == "1:--new\n"; }));
    test::must(launch_application(program));
    ASSERT_TRUE(test::eventually([&] { return bin.read("started") == "1:--new\n0:\n"; }));
    EXPECT_FALSE(launch_application(bin.write("applications/other.desktop", "not an entry")));

    // A child that has ended but was never waited for keeps its entry here.
    ASSERT_TRUE(test::eventually([&] { return text::lines(bin.read("pid")).size() == 2; }));
    const auto pids = bin.read("pid");
    for (const auto pid : text::lines(pids)) {
        const auto process = Path("/proc") / text::trim(pid);
        EXPECT_TRUE(test::eventually([&] { return !std::filesystem::exists(process); })) << pid;
    }
}

TEST_F(Opener, WhatTheOpenerAndItsHandlerSayReachesTheLogEscaped) {
    // The handler that it starts keeps its streams, and may write after it has gone.
    bin.write_script("xdg-open", R"(printf 'no handler \033[2J\\n\n' >&2
        ( PATH=/usr/bin:/bin; sleep 0.2; printf 'handler\342\200\250pelko: forged\r\n' ) &)");
    // Standard error has to be redirected before the opener starts, so that what is said from then
    // on lands in the file.
    const CapturedLog log(bin / "log");
    test::must(open_with_desktop("https://example.com/"));
    // The script's printf turns \033 into an escape character, \\n into a backslash and an n, and
    // \342\200\250 into U+2028, a line separator. Each must show as visible text on one prefixed
    // line, so that output cannot pass for a log line of its own.
    const std::string expected[] = {R"(xdg-open: no handler \u001b[2J\\n)",
                                    R"(xdg-open: handler\u2028pelko: forged\r)"};
    // The handler writes about 0.2 seconds after the script has gone, so the file is read anew on
    // each try. Other lines may stand between the expected ones.
    EXPECT_TRUE(test::eventually([&] {
        const auto written = log.read();
        const auto lines = text::lines(written);
        return std::ranges::all_of(expected,
                                   [&](const auto& line) { return contains(lines, line); });
    })) << log.read();
}

}  // namespace
}  // namespace pelko::platform
