#include "platform/processes.h"

#include <gmock/gmock.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <filesystem>

#include "base/utility.h"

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

}  // namespace
}  // namespace pelko::platform
