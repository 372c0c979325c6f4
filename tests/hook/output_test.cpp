#include "hook/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace pelko::hook {
namespace {

using namespace std::chrono_literals;

class Pipe : public testing::Test {
protected:
    Pipe() { EXPECT_EQ(::pipe2(ends_, O_CLOEXEC | O_NONBLOCK), 0); }
    ~Pipe() override {
        ::close(ends_[0]);
        ::close(ends_[1]);
    }
    int reader() const { return ends_[0]; }
    int writer() const { return ends_[1]; }

private:
    int ends_[2] = {-1, -1};
};

// A hook that gets the processor back only after its patience has run out still hands on what its
// agent has room for: whether the reader took nothing is seen, not assumed from the clock.
TEST_F(Pipe, AStreamWithRoomIsWrittenEvenWhenThePatienceHasRunOut) {
    EXPECT_TRUE(write_within(writer(), "{\"decision\":\"allow\"}\n", 0s));
    char taken[64] = {};
    EXPECT_EQ(::read(reader(), taken, sizeof taken), 21);

    // A pipe that nobody reads fills up, and then the hook gives up.
    const std::string answer(1 << 20, 'x');
    EXPECT_FALSE(write_within(writer(), answer, 50ms));
}

}  // namespace
}  // namespace pelko::hook
