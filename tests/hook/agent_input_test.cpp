#include "hook/agent_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "hook/system.h"

namespace pelko::hook {
namespace {

/// Both ends of what a program could feed an agent's standard input through.
struct Feed {
    File reading;
    File writing;
};

Feed make_pipe() {
    int ends[2];
    if (::pipe(ends) != 0) return {File(-1), File(-1)};
    return {File(ends[0]), File(ends[1])};
}

Feed make_socket_pair() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return {File(-1), File(-1)};
    return {File(ends[0]), File(ends[1])};
}

/// Whether this process would have read all of its input, were `input` its standard input.
bool has_ended_reading(const File& input) {
    const File ours(::dup(STDIN_FILENO));
    ::dup2(input.fd(), STDIN_FILENO);
    const bool ended = input_has_ended(static_cast<Pid>(::getpid()));
    ::dup2(ours.fd(), STDIN_FILENO);
    return ended;
}

enum class Closing { Close, ShutWrites };

TEST(AgentInput, EndsOnceTheOtherEndHasClosedAndNothingIsLeftUnread) {
    struct Case {
        const char* name;
        Feed (*make)();
        Closing closing;
    };
    const Case cases[] = {
        {"pipe", make_pipe, Closing::Close},
        {"socket", make_socket_pair, Closing::Close},
        {"socket shut for writing", make_socket_pair, Closing::ShutWrites},
    };
    for (const auto& [name, make, closing] : cases) {
        auto feed = make();
        ASSERT_TRUE(feed.reading && feed.writing) << name;
        EXPECT_FALSE(has_ended_reading(feed.reading)) << name;

        ASSERT_EQ(::write(feed.writing.fd(), "next\n", 5), 5) << name;
        EXPECT_FALSE(has_ended_reading(feed.reading)) << name;
        if (closing == Closing::ShutWrites) {
            ::shutdown(feed.writing.fd(), SHUT_WR);
        } else {
            const File closed(std::move(feed.writing));
        }
        // What was written before the end is still the agent's to read.
        EXPECT_FALSE(has_ended_reading(feed.reading)) << name;

        char taken[8];
        ASSERT_EQ(::read(feed.reading.fd(), taken, sizeof taken), 5) << name;
        EXPECT_TRUE(has_ended_reading(feed.reading)) << name;
        // Looking took nothing away.
        EXPECT_EQ(::read(feed.reading.fd(), taken, sizeof taken), 0) << name;
    }
}

TEST(AgentInput, AFileEndsUnlessItIsBeingReadInOrderPartwayThrough) {
    char name[] = "/tmp/agent-input-XXXXXX";
    const File writing(::mkstemp(name));
    ASSERT_TRUE(writing);
    ::unlink(name);
    ASSERT_EQ(::write(writing.fd(), "next\n", 5), 5);
    // Opened anew, it has an offset of its own, as an agent given the file by its shell has.
    const auto reopen = [&](int flags) {
        return File(::open(("/proc/self/fd/" + std::to_string(writing.fd())).c_str(), flags));
    };
    const File reading = reopen(O_RDONLY);
    ASSERT_TRUE(reading);

    // Read by position, the offset stays at the start.
    char taken[8];
    ASSERT_EQ(::pread(reading.fd(), taken, sizeof taken, 0), 5);
    EXPECT_TRUE(has_ended_reading(reading));
    ASSERT_EQ(::read(reading.fd(), taken, 3), 3);
    EXPECT_FALSE(has_ended_reading(reading)) << "read in order, partway through";
    ASSERT_EQ(::read(reading.fd(), taken, sizeof taken), 2);
    EXPECT_TRUE(has_ended_reading(reading));
    EXPECT_EQ(::read(reading.fd(), taken, sizeof taken), 0) << "looking took nothing away";
    // Whatever is written to it later is more to read for a reader in order.
    ASSERT_EQ(::write(writing.fd(), "more\n", 5), 5);
    EXPECT_FALSE(has_ended_reading(reading));

    // A file open for writing alone tells nothing of reading.
    const File writing_alone = reopen(O_WRONLY);
    EXPECT_FALSE(has_ended_reading(writing_alone));
}

TEST(AgentInput, CannotBeToldForOtherInputs) {
    const File nothing(::open("/dev/null", O_RDONLY));
    EXPECT_FALSE(has_ended_reading(nothing));
    EXPECT_FALSE(input_has_ended(0));
}

}  // namespace
}  // namespace pelko::hook
