#include "platform/processes.h"

#include <gmock/gmock.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <filesystem>

#include "base/files.h"
#include "base/process.h"
#include "base/utility.h"
#include "tests/support/eventually.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::platform {
namespace {

TEST(Processes, ListsThisProcessWithItsFullPathWhateverItsName) {
    ::prctl(PR_SET_NAME, "a) R 1 (b");
    const auto table = process_table();
    const auto* self = find_by(table, uint32_t(::getpid()), &ProcessRow::pid);

    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->ppid, uint32_t(::getppid()));
    EXPECT_EQ(self->executable, std::filesystem::canonical("/proc/self/exe"));
    EXPECT_EQ(process_arguments(self->pid), testing::internal::GetArgvs());
    EXPECT_THAT(process_arguments(UINT32_MAX), testing::IsEmpty());
}

TEST(Processes, TellsWhichFilesAnotherProcessHoldsOpenUnderAnyName) {
    const test::Scratch folder;
    const Path held = folder.write("held", "");
    const Path other = folder.write("other", "");
    const Path link = folder / "link";
    test::must(files::create_link(held, link));
    const std::vector files{held, other, link, folder / "missing"};
    // What this process reads is held by none that writes it.
    const auto reading = test::must(files::open_to_read(other));

    // It holds the file until its input ends.
    auto holder = test::must(Child::spawn({.program = "/bin/sh",
                                           .arguments = {"-c", R"(exec 3<"$0"; read _)", held},
                                           .input = Stdio::Pipe}));
    ASSERT_TRUE(test::eventually([&]() -> bool { return files_held_open(files).front(); }));
    EXPECT_THAT(files_held_open(files), testing::ElementsAre(true, false, true, false));

    holder.input.close();
    holder.wait();
    EXPECT_THAT(files_held_open(files), testing::Each(false));
}

TEST(Processes, ARunningProcessTellsWhenItHasEnded) {
    auto child = test::must(
        Child::spawn({.program = "/bin/sh", .arguments = {"-c", "read _"}, .input = Stdio::Pipe}));
    const auto pid = static_cast<std::uint32_t>(child.pid());
    const auto program = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid));
    const auto process = RunningProcess::of(pid, program.string());
    ASSERT_TRUE(process);
    EXPECT_FALSE(process->has_ended());

    child.input.close();
    child.wait();
    EXPECT_TRUE(process->has_ended());
}

// Held as it ends, a process may have been the one that the caller saw under its number, or one
// before it: either way that one has gone, so it is given as ended, whatever it ran. One that runs
// on must run the program asked for.
TEST(Processes, OneThatHasEndedIsGivenAsEndedWhateverItRan) {
    auto running = test::must(
        Child::spawn({.program = "/bin/sh", .arguments = {"-c", "read _"}, .input = Stdio::Pipe}));
    EXPECT_FALSE(RunningProcess::of(static_cast<std::uint32_t>(running.pid()), "/no/such/program"));

    // Not yet waited for, it stays under its number, ended.
    auto ended = test::must(Child::spawn({.program = "/bin/true"}));
    const auto pid = static_cast<std::uint32_t>(ended.pid());
    ASSERT_TRUE(test::eventually([&] {
        const auto status = files::read(fmt::format("/proc/{}/stat", pid));
        return status && status->contains(") Z ");
    }));
    const auto process = RunningProcess::of(pid, "/no/such/program");
    ASSERT_TRUE(process);
    EXPECT_TRUE(process->has_ended());
    ended.wait();
    running.input.close();
    running.wait();
}

}  // namespace
}  // namespace pelko::platform
