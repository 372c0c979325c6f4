#include "base/runtime.h"

#include <poll.h>
#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#if defined(BOOST_USE_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/channel.h"
#include "base/log.h"
#include "base/runtime_asio.h"
#include "base/sleeper.h"
#include "base/utility.h"
#include "base/worker_pool.h"

namespace pelko {

namespace asio = boost::asio;
using boost::context::fiber;

namespace {

/// While a task runs, a leak check searches the task's stack in place of the thread's own, where
/// the loop keeps what it is in the middle of, and the memory that it will reuse.
void show_own_stack_to_leak_check() {
#if defined(BOOST_USE_ASAN)
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
    void* bottom = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attributes, &bottom, &size) == 0) {
        __lsan_register_root_region(bottom, size);
    }
    pthread_attr_destroy(&attributes);
#endif
}

}  // namespace

asio::io_context& runtime_loop() {
    static auto* loop = [] {
        auto* context = new asio::io_context(1);  // Never destroyed: its thread outlives `main`.
        detail::start_service_thread("pelko-proc", [context] {
            show_own_stack_to_leak_check();
            const auto keep_running = asio::make_work_guard(*context);
            context->run();
        });
        return context;
    }();
    return *loop;
}

namespace detail {

/// What can cut waits short. Every task has one, and lends it to the worker that serves it.
struct WaitScope {
    std::atomic<bool> cancelled = false;
    Instant deadline = Instant::max();

    std::mutex mutex;
    std::weak_ptr<Sleeper> sleeper;

    bool is_over() const {
        return cancelled || (deadline != Instant::max() && steady_now() >= deadline);
    }
};

struct TaskState : std::enable_shared_from_this<TaskState> {
    std::string name;
    Job job;
    std::shared_ptr<TaskRegistry> registry;
    WaitScope scope;
    fiber self;  ///< Where the task goes on; set while it is suspended.
    fiber loop;  ///< Where the loop goes on; set while the task runs.
};

struct TaskRegistry {
    std::mutex mutex;
    Condition task_ended;
    std::unordered_set<std::shared_ptr<TaskState>> tasks;
    bool cancelled = false;
};

namespace {

/// Address space only: a task's stack costs the pages that it touches.
constexpr size_t task_stack_bytes = 2 << 20;
/// How many stacks of ended tasks wait for the next tasks. Making a stack and unmapping it each
/// change the process's map of memory, which waits for every other thread that is faulting in
/// pages meanwhile (as one that builds a large deck's snapshot does) and interrupts every processor
/// that runs one of them: the thread that serves all hooks would wait for that at every hook.
constexpr size_t kept_task_stacks = 32;
/// How soon a worker that waits for a descriptor notices a cancellation.
constexpr auto worker_poll_interval = 25ms;

/// The stacks of tasks, each below a guard page, kept for reuse once their task has ended.
class TaskStacks {
public:
    boost::context::stack_context take() {
        {
            std::lock_guard lock(mutex_);
            if (!kept_.empty()) {
                const auto stack = kept_.back();
                kept_.pop_back();
                return stack;
            }
        }
        return pages_.allocate();
    }

    void give_back(boost::context::stack_context& stack) noexcept {
#if defined(BOOST_USE_ASAN)
        // What the ended task left poisoned is no fault of the next one.
        ASAN_UNPOISON_MEMORY_REGION(usable_bottom(stack), usable_bytes(stack));
#endif
        {
            std::lock_guard lock(mutex_);
            if (kept_.size() < kept_task_stacks) {
                kept_.push_back(stack);
                return;
            }
        }
        pages_.deallocate(stack);
    }

    static size_t usable_bytes(const boost::context::stack_context& stack) {
        return stack.size - boost::context::stack_traits::page_size();
    }
    static char* usable_bottom(const boost::context::stack_context& stack) {
        return static_cast<char*>(stack.sp) - usable_bytes(stack);
    }

private:
    std::mutex mutex_;
    std::vector<boost::context::stack_context> kept_;
    boost::context::protected_fixedsize_stack pages_{task_stack_bytes};
};

TaskStacks& task_stacks() {
    static auto* stacks = new TaskStacks;  // Never destroyed: tasks may end after `main`.
    return *stacks;
}

/// A task's stack. A leak check searches it for pointers as it does a thread's stack while the
/// task runs: what only a waiting task refers to is not lost.
class TaskStack {
public:
    boost::context::stack_context allocate() {
        auto stack = task_stacks().take();
#if defined(BOOST_USE_ASAN)
        __lsan_register_root_region(TaskStacks::usable_bottom(stack),
                                    TaskStacks::usable_bytes(stack));
#endif
        return stack;
    }

    void deallocate(boost::context::stack_context& stack) noexcept {
#if defined(BOOST_USE_ASAN)
        __lsan_unregister_root_region(TaskStacks::usable_bottom(stack),
                                      TaskStacks::usable_bytes(stack));
#endif
        task_stacks().give_back(stack);
    }
};

/// Unwinds a wait. It is no `std::exception`, so that no handler for errors takes it.
struct Interruption {};

thread_local TaskState* running_task = nullptr;
thread_local WaitScope* borrowed_scope = nullptr;

WaitScope& current_scope() {
    thread_local WaitScope thread_scope;
    return borrowed_scope ? *borrowed_scope : thread_scope;
}

void unwind_if_over() {
    if (current_scope().is_over()) throw Interruption{};
}

void resume(TaskState& task) {
    running_task = &task;
    task.self = std::move(task.self).resume();
    running_task = nullptr;
    borrowed_scope = nullptr;
}

void run_job(TaskState& task) {
    Job job = std::move(task.job);
    try {
        if (!task.scope.cancelled) job();
    } catch (const Interruption&) {
    } catch (const std::exception& error) {
        log_line("pelko: task {} failed: {}", task.name, error.what());
    }
}

void begin(const std::shared_ptr<TaskState>& task) {
    task->self = fiber(std::allocator_arg, TaskStack(), [task = task.get()](fiber&& loop) {
        task->loop = std::move(loop);
        borrowed_scope = &task->scope;
        run_job(*task);
        std::lock_guard lock(task->registry->mutex);
        task->registry->tasks.erase(task->shared_from_this());
        task->registry->task_ended.notify_all();
        return std::move(task->loop);
    });
    resume(*task);
}

void cancel_task(TaskState& task) {
    task.scope.cancelled = true;
    std::lock_guard lock(task.scope.mutex);
    if (auto sleeper = task.scope.sleeper.lock()) sleeper->wake();
}

/// Lends a descriptor to Asio while any task waits on it; it may be registered only once.
class WatchedDescriptor {
public:
    static std::shared_ptr<WatchedDescriptor> of(int fd) {
        auto watched = all()[fd].lock();
        if (!watched) all()[fd] = watched = std::make_shared<WatchedDescriptor>(fd);
        return watched;
    }

    explicit WatchedDescriptor(int fd) : fd_(fd), descriptor_(runtime_loop()) {
        // After a failure a wait ends at once, and the read or write that follows says why.
        boost::system::error_code ignored;
        descriptor_.assign(fd, ignored);
    }

    ~WatchedDescriptor() {
        descriptor_.release();
        all().erase(fd_);
    }

    void wait(short events) {
        using Wait = asio::posix::descriptor_base::wait_type;
        Promise<bool> promise;
        auto ready = promise.future();
        descriptor_.async_wait(events == POLLIN ? Wait::wait_read : Wait::wait_write,
                               [promise = std::move(promise)](boost::system::error_code) mutable {
                                   promise.fulfil(true);
                               });
        ready.wait();
    }

private:
    static std::unordered_map<int, std::weak_ptr<WatchedDescriptor>>& all() {
        static auto* watched = new std::unordered_map<int, std::weak_ptr<WatchedDescriptor>>;
        return *watched;
    }

    int fd_;
    asio::posix::stream_descriptor descriptor_;
};

void poll_on_thread(int fd, short events) {
    const WorkerPool::Waiting waiting;
    const bool can_be_cut_short = borrowed_scope || current_scope().deadline != Instant::max();
    pollfd request{.fd = fd, .events = events};
    do {
        unwind_if_over();
    } while (poll(&request, 1, can_be_cut_short ? int(worker_poll_interval.count()) : -1) <= 0);
}

void wait_for_descriptor(int fd, short events) {
    if (running_task) {
        WatchedDescriptor::of(fd)->wait(events);
    } else {
        poll_on_thread(fd, events);
    }
}

}  // namespace

Sleeper::Sleeper() : task_(running_task ? running_task->shared_from_this() : nullptr) {}

void Sleeper::sleep(Instant until) {
    WaitScope& scope = current_scope();
    {
        std::lock_guard lock(scope.mutex);
        scope.sleeper = weak_from_this();
    }
    unwind_if_over();
    sleep_regardless(std::min(until, scope.deadline));
    if (scope.cancelled) throw Interruption{};
}

void Sleeper::sleep_regardless(Instant until) {
    if (woken_) return;
    task_ ? suspend_task(until) : block_thread(until);
}

void Sleeper::suspend_task(Instant until) {
    std::optional<asio::steady_timer> alarm;
    if (until != Instant::max()) {
        alarm.emplace(runtime_loop(), real_time_until(until));
        alarm->async_wait([self = shared_from_this()](boost::system::error_code) { self->wake(); });
    }
    suspended_ = true;
    WaitScope* scope = borrowed_scope;
    task_->loop = std::move(task_->loop).resume();
    borrowed_scope = scope;
}

void Sleeper::block_thread(Instant until) {
    const WorkerPool::Waiting waiting;
    std::unique_lock lock(mutex_);
    const auto woken = [&] { return woken_.load(); };
    if (until == Instant::max()) {
        wake_up_.wait(lock, woken);
    } else {
        wake_up_.wait_for(lock, real_time_until(until), woken);
    }
}

void Sleeper::wake() {
    if (woken_.exchange(true)) return;
    if (task_) {
        asio::post(runtime_loop(), [self = shared_from_this()] {
            if (self->suspended_) resume(*self->task_);
        });
    } else {
        std::lock_guard lock(mutex_);
        wake_up_.notify_one();
    }
}

void run_on_worker(const std::function<void()>& work) {
    if (!running_task) return work();

    std::exception_ptr failure;
    const auto done = std::make_shared<Sleeper>();
    WorkerPool::instance().submit([&work, &failure, done, scope = borrowed_scope] {
        borrowed_scope = scope;
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        borrowed_scope = nullptr;
        done->wake();
    });
    done->sleep_regardless();
    if (failure) std::rethrow_exception(failure);
}

bool run_until(Instant deadline, const std::function<void()>& work) {
    WaitScope& scope = current_scope();
    {
        const Finally restore([&scope, outer = scope.deadline] { scope.deadline = outer; });
        scope.deadline = std::min(scope.deadline, deadline);
        try {
            work();
            return true;
        } catch (const Interruption&) {
        }
    }
    unwind_if_over();  // It may have been a cancellation, or an outer limit.
    return false;
}

}  // namespace detail

void Task::cancel() const {
    if (state_) detail::cancel_task(*state_);
}

void Task::join() const {
    if (!state_) return;
    auto& registry = *state_->registry;
    std::unique_lock lock(registry.mutex);
    registry.task_ended.wait(lock, [&] { return !registry.tasks.contains(state_); });
}

bool Task::is_running() const {
    if (!state_) return false;
    std::lock_guard lock(state_->registry->mutex);
    return state_->registry->tasks.contains(state_);
}

TaskGroup::TaskGroup() : registry_(std::make_shared<detail::TaskRegistry>()) {}

TaskGroup::~TaskGroup() {
    stop();
}

Task TaskGroup::spawn(std::string name, Job job) {
    auto task = std::make_shared<detail::TaskState>();
    task->name = std::move(name);
    task->job = std::move(job);
    task->registry = registry_;

    std::lock_guard lock(registry_->mutex);
    if (registry_->cancelled) return {};
    registry_->tasks.insert(task);
    asio::post(runtime_loop(), [task] { detail::begin(task); });
    return Task(task);
}

Task TaskGroup::spawn_blocking(std::string name, Job job) {
    return spawn(std::move(name), [job = std::move(job)]() mutable { run_blocking(job); });
}

void TaskGroup::cancel() {
    std::lock_guard lock(registry_->mutex);
    registry_->cancelled = true;
    for (const auto& task : registry_->tasks) detail::cancel_task(*task);
}

void TaskGroup::stop() {
    cancel();
    const auto is_caller = [caller = detail::borrowed_scope](const auto& task) {
        return &task->scope == caller;
    };
    // The caller may be cancelled itself; in a fresh scope it waits all the same.
    detail::WaitScope undisturbed;
    const Finally restore([outer = std::exchange(detail::borrowed_scope, &undisturbed)] {
        detail::borrowed_scope = outer;
    });
    std::unique_lock lock(registry_->mutex);
    registry_->task_ended.wait(lock,
                               [&] { return std::ranges::all_of(registry_->tasks, is_caller); });
}

void TaskGroup::join() {
    std::unique_lock lock(registry_->mutex);
    registry_->task_ended.wait(lock, [&] { return registry_->tasks.empty(); });
}

void sleep_for(Duration duration) {
    sleep_until(steady_now() + duration);
}

void sleep_until(Instant deadline) {
    do {
        std::make_shared<detail::Sleeper>()->sleep(deadline);
    } while (steady_now() < deadline);
}

void yield_now() {
    if (!detail::running_task) return detail::unwind_if_over();
    const auto sleeper = std::make_shared<detail::Sleeper>();
    asio::post(runtime_loop(), [sleeper] { sleeper->wake(); });
    sleeper->sleep();
}

bool is_cancelled() {
    return detail::current_scope().is_over();
}

void wait_readable(int fd) {
    detail::wait_for_descriptor(fd, POLLIN);
}

void wait_writable(int fd) {
    detail::wait_for_descriptor(fd, POLLOUT);
}

}  // namespace pelko
