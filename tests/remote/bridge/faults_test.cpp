/*
 * Checks that an exception inside a request becomes an "Internal error" answer, while a
 * cancellation passes through without one.
 */
#include "remote/bridge/faults.h"

#include <gmock/gmock.h>

#include <atomic>
#include <stdexcept>
#include <variant>

#include "base/runtime.h"
#include "tests/support/eventually.h"
#include "tests/support/results.h"

namespace pelko::bridge {
namespace {

using test::error_of;
using test::must;

TEST(AnsweringFaults, AFaultOfOursIsToldAndTheAnswerStillComes) {
    // The exception is thrown inside run_blocking and has to reach the caller with its message
    // intact.
    const auto in_the_worker = [] {
        return run_blocking([]() -> Result<int> { throw std::out_of_range("no such row"); });
    };
    EXPECT_EQ(error_of(answering_faults("a request", in_the_worker)),
              "Internal error: no such row");
    EXPECT_EQ(must(answering_faults("a request", [] { return Result<int>(7); })), 7);

    using Outcome = std::variant<std::string, int>;
    // The answer need not be a Result; here the message fills the string side of a variant.
    const Outcome told = answering_faults(
        "a file fetch", []() -> Outcome { throw std::runtime_error("bad state"); });
    EXPECT_EQ(told, Outcome("Internal error: bad state"));
}

TEST(AnsweringFaults, ACancelledRequestIsNotAnswered) {
    std::atomic<bool> waiting = false, answered = false;
    TaskGroup tasks;
    const Task task = tasks.spawn("request", [&] {
        (void)answering_faults("a request", [&] {
            waiting = true;
            sleep_for(1h);
            return Result<int>(1);
        });
        answered = true;
    });
    // Cancelling before the request is inside answering_faults would let the test pass without
    // checking anything.
    ASSERT_TRUE(test::eventually([&] { return waiting.load(); }));
    task.cancel();
    task.join();
    EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace pelko::bridge
