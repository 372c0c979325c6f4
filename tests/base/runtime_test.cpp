/*
 * Puts the task runtime under load and through cancellation, time limits, a replaced clock and
 * failing work. Tasks are spawned into a `TaskGroup`, wait on futures, channels or sleeps, and
 * report through variables captured by reference, which the test reads after a join, a stop or a
 * poll. Several tests count on something staying blocked, so they first wait until the tasks have
 * announced themselves.
 */
#include "base/runtime.h"

#include <gmock/gmock.h>

#include "base/channel.h"
#include "base/files.h"
#include "base/utility.h"
#include "tests/support/eventually.h"
#include "tests/support/test_clock.h"

// g++ and clang tell of AddressSanitizer, and with it the leak check, each in its own way.
#if defined(__SANITIZE_ADDRESS__)
#define CHECKS_LEAKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CHECKS_LEAKS 1
#endif
#endif
#if defined(CHECKS_LEAKS)
#include <sanitizer/lsan_interface.h>
#endif

namespace pelko::test {
namespace {

size_t thread_count() {
    // The kernel lists one entry here for each thread of the process.
    return files::entries("/proc/self/task").size();
}

TEST(Runtime, WaitingTasksCostNoThreadAndEachGetsItsAnswer) {
    TaskGroup tasks;
    // Starts the threads that the runtime makes on first use, so that they are part of the count
    // taken next.
    tasks.spawn_blocking("warm up", [] {}).join();
    const size_t threads_before = thread_count();

    std::vector<Promise<int>> promises(1000);
    std::atomic<int> waiting = 0, right = 0;
    for (int i = 0; i < 1000; ++i) {
        tasks.spawn("waiter", [&, i, future = promises[i].future()]() mutable {
            ++waiting;
            right += future.wait() == i;
        });
    }
    // The count below means something only while all thousand tasks are waiting at once.
    ASSERT_TRUE(eventually([&] { return waiting == 1000; }));
    EXPECT_EQ(thread_count(), threads_before);

    for (int i = 0; i < 1000; ++i) promises[i].fulfil(i);
    tasks.join();
    EXPECT_EQ(right, 1000);
}

TEST(Runtime, StoppingUnwindsWaitsInTasksAndInTheirWorkers) {
    std::atomic<int> waiting = 0, released = 0;
    const auto wait_for_ever = [&] {
        // Runs when the stack is unwound, so the counter shows that cancelling went through
        // destructors.
        const Finally release([&] { ++released; });
        ++waiting;
        sleep_for(24h);
        ADD_FAILURE() << "went on after being cancelled";
    };
    TaskGroup tasks;
    tasks.spawn("task", wait_for_ever);
    tasks.spawn_blocking("worker", wait_for_ever);
    tasks.spawn("parent", [&] {
        TaskGroup children;
        // This one is reached only through the parent, which is itself waiting in `join`. The
        // three waits are the task, the worker and this child.
        children.spawn("child", wait_for_ever);
        children.join();
    });
    ASSERT_TRUE(eventually([&] { return waiting == 3; }));

    tasks.stop();
    // Read without polling: `stop` returns only after the waits have unwound.
    EXPECT_EQ(released, 3);
    EXPECT_FALSE(tasks.spawn("late", [] { ADD_FAILURE(); }).is_running());
}

#if defined(CHECKS_LEAKS)
// A leak check that does not search the stacks of tasks reports all that they alone hold.
TEST(Runtime, WhatOnlyAWaitingTaskHoldsIsNoLeak) {
    std::atomic<bool> waiting = false;
    TaskGroup tasks;
    tasks.spawn("holder", [&] {
        const auto held = std::make_unique<std::string>(1000, 'x');
        waiting = true;
        sleep_for(24h);
    });
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
}
#endif

TEST(Runtime, ATimeLimitEndsOnlyItsOwnWork) {
    const auto check = [] {
        const Channel<int> silent;
        EXPECT_EQ(with_timeout(1h, [] { return 7; }), 7);
        // The inner limit expires and ends its own work alone, so the outer call still completes
        // and gives a result.
        EXPECT_TRUE(
            with_timeout(1h, [&] { EXPECT_FALSE(with_timeout(1ms, [&] { silent.receive(); })); }));
        // Now the outer limit is the short one. It must pass through the inner limit and into the
        // blocking worker, and unwind past the line that reports a failure.
        EXPECT_FALSE(with_timeout(1ms, [&] {
            with_timeout(1h, [&] { run_blocking([&] { silent.receive(); }); });
            ADD_FAILURE() << "the inner limit swallowed the outer one";
        }));
    };
    check();
    // The same checks ran on the plain test thread just before.
    TaskGroup().spawn("in a task", check).join();
}

TEST(Runtime, WaitsFollowAReplacedClock) {
    TestClock clock(TestClock::Pace::Frozen);
    TaskGroup tasks;
    const Task sleeper =
        tasks.spawn("sleeper", [until = steady_now() + 5s] { sleep_until(until); });
    // One millisecond short of the 5 s. The real sleep that follows gives a sleeper that wrongly
    // watches the system clock, or rounds down, time to wake.
    clock.advance(4999ms);
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(sleeper.is_running());
    clock.advance(1ms);
    EXPECT_TRUE(eventually([&] { return !sleeper.is_running(); }));
}

TEST(Runtime, WorkersThatWaitDoNotUseUpThePool) {
    const Channel<int> gate;
    TaskGroup tasks;
    // The forty waiters are queued before the opener. If waiting workers filled a pool of forty or
    // fewer, the opener would never run and the gate would stay shut until the limit.
    for (int i = 0; i < 40; ++i) tasks.spawn_blocking("waiter", [&] { gate.receive(); });
    tasks.spawn_blocking("opener", [&] { gate.close(); });
    EXPECT_TRUE(with_timeout(30s, [&] { tasks.join(); }));
}

// Making a stack and unmapping it change the process's memory map, which waits for every thread
// that is faulting in pages meanwhile. What a task leaves on its stack is still there for the next.
TEST(Runtime, ATaskRunsOnTheStackThatAnEndedTaskLeft) {
    constexpr std::uint64_t marker = 0x5eed'1e55'cafe'f00d;
    constexpr std::ptrdiff_t depth = 256 << 10;  // Deeper than the next task's frames reach.
    TaskGroup tasks;
    volatile std::uint64_t* left = nullptr;
    tasks
        .spawn("first",
               [&] {
                   // Stacks grow downwards on the usual platforms, so this address lies 256 KiB
                   // below the frame, in the part not yet used.
                   auto* below = static_cast<char*>(__builtin_frame_address(0)) - depth;
                   left = reinterpret_cast<volatile std::uint64_t*>(below);
                   *left = marker;
               })
        .join();

    bool on_that_stack = false;
    std::uint64_t found = 0;
    tasks
        .spawn("second",
               [&] {
                   const auto* here = static_cast<const char*>(__builtin_frame_address(0));
                   const auto* there = reinterpret_cast<const volatile char*>(left);
                   const auto distance = here - there;
                   // The second frame need not sit exactly where the first did, so any distance
                   // between 128 and 512 KiB is accepted.
                   on_that_stack = there < here && distance > depth / 2 && distance < 2 * depth;
                   // Read only when the address is within reach of this stack, since otherwise it
                   // may no longer be mapped.
                   if (on_that_stack) found = *left;
               })
        .join();
    EXPECT_TRUE(on_that_stack);
    EXPECT_EQ(found, marker);
}

TEST(Runtime, AFailingTaskLeavesTheOthersRunning) {
    TaskGroup tasks;
    // The exception must stop at the task: neither `join` nor the next `spawn` may see it.
    tasks.spawn_blocking("faulty", [] { throw std::logic_error("a bug"); }).join();
    bool ran = false;
    tasks.spawn("next", [&] { ran = true; }).join();
    EXPECT_TRUE(ran);
}

TEST(Promise, EitherSideLearnsThatTheOtherIsGone) {
    // The promise is a temporary and ends with this statement, so the wait returns empty instead
    // of blocking.
    auto abandoned = Promise<int>().future();
    EXPECT_EQ(abandoned.wait(), std::nullopt);

    Promise<int> promise;
    // The future is dropped at once, after which `fulfil` reports that nobody took the value.
    promise.future();
    EXPECT_FALSE(promise.is_awaited());
    EXPECT_FALSE(promise.fulfil(1));
}

}  // namespace
}  // namespace pelko::test
