#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "base/clock.h"

/// Concurrency that reads like plain code.
///
/// A *task* is a function with a stack of its own. All tasks take turns on one thread, and a task
/// gives way only where it waits: in `sleep_for`, `run_blocking`, or on a channel, stream or child.
/// So waiting costs no thread, and data that only tasks touch needs no lock. Outside a task the
/// same calls simply block, which lets any function be called from a task, a worker or a test.
///
/// A task must not keep the thread busy: disk, database and heavy work goes through `run_blocking`.
///
/// Cancelling a task, or running out of `with_timeout`, ends its current or next wait by unwinding
/// the stack, so that whatever it owns is released. Hence: never wait in a destructor, in a catch
/// block or with a mutex held, and never `catch (...)`.
namespace pelko {

using Job = std::move_only_function<void()>;

namespace detail {
struct TaskState;
struct TaskRegistry;
void run_on_worker(const std::function<void()>& work);
bool run_until(Instant deadline, const std::function<void()>& work);
}  // namespace detail

/// A handle to a task. Dropping it leaves the task running; an empty one counts as finished.
class Task {
public:
    Task() = default;

    /// Makes the task unwind from its current or next wait. One that has not begun never does.
    void cancel() const;
    /// Waits until the task has ended.
    void join() const;
    bool is_running() const;

private:
    friend class TaskGroup;
    explicit Task(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::TaskState> state_;
};

/// Owns tasks, so that none outlives what it refers to. Any thread may use it.
class TaskGroup {
public:
    TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    /// Stops the group. This is the one destructor that may wait.
    ~TaskGroup();

    /// Starts a task, never before this call returns to a calling task; the name is for the log.
    /// Jobs begin in the order they were given. A group that was cancelled drops the job.
    Task spawn(std::string name, Job job);
    /// Starts a task whose whole work is `run_blocking(job)`.
    Task spawn_blocking(std::string name, Job job);

    /// Cancels every task and refuses new ones.
    void cancel();
    /// Cancels, then waits until every task but the calling one has ended.
    void stop();
    /// Waits until no task is left.
    void join();

private:
    std::shared_ptr<detail::TaskRegistry> registry_;
};

void sleep_for(Duration duration);
void sleep_until(Instant deadline);

/// Lets the other tasks run. For loops that might otherwise never have to wait.
void yield_now();

/// Whether the running task, or the one that this worker serves, was cancelled or ran out of time.
/// Long blocking work asks now and then, and gives up.
bool is_cancelled();

/// Runs `work` on a bounded pool of threads while the calling task waits; outside a task it just
/// runs it. It always returns only after `work` has, so `work` may refer to local variables. Waits
/// inside `work` share the task's cancellation and time limit.
template <class Work>
auto run_blocking(Work&& work) {
    if constexpr (std::is_void_v<std::invoke_result_t<Work>>) {
        detail::run_on_worker([&] { work(); });
    } else {
        std::optional<std::invoke_result_t<Work>> result;
        detail::run_on_worker([&] { result.emplace(work()); });
        return *std::move(result);
    }
}

/// Runs `work`, and unwinds it if it is still waiting at `deadline`. Gives its result, or nothing
/// after a time-out (for a `void` function: whether it finished).
template <class Work>
auto with_deadline(Instant deadline, Work&& work) {
    if constexpr (std::is_void_v<std::invoke_result_t<Work>>) {
        return detail::run_until(deadline, [&] { work(); });
    } else {
        std::optional<std::invoke_result_t<Work>> result;
        detail::run_until(deadline, [&] { result.emplace(work()); });
        return result;
    }
}

/// Runs `work`, and unwinds it if it is still waiting when the time is up. Gives its result, or
/// nothing after a time-out (for a `void` function: whether it finished).
template <class Work>
auto with_timeout(Duration limit, Work&& work) {
    return with_deadline(steady_now() + limit, std::forward<Work>(work));
}

/// Wait until the descriptor can be read or written, or has failed.
void wait_readable(int fd);
void wait_writable(int fd);

}  // namespace pelko
