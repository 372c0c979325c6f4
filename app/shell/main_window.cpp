/*
 * Shows and hides the main window, where a slow hide must give way to a newer show. Both raise a
 * counter under the mutex, and the hide runs as a task that acts only while its own number is
 * still the current one. A route asked for before the page is ready is kept until on_page_ready
 * passes it on.
 */
#include "app/shell/main_window.h"

#include "base/json/value.h"

namespace pelko::shell {
namespace {

using platform::Presence;

constexpr auto fullscreen_exit_limit = 3s;
constexpr auto fullscreen_poll_interval = 50ms;
constexpr auto fullscreen_settle_time = 150ms;

}  // namespace

platform::WindowOptions main_window_options() {
    return {.title = "Pelko",
            .page = "index.html",
            .size = {1280, 840},
            .minimum_size = {390, 600},
            .background = page_background};
}

void MainWindow::show() {
    std::lock_guard lock(mutex_);
    ++generation_;
    if (presence_.exchange(Presence::Regular) != Presence::Regular)
        desktop_.set_presence(presence_);
    page_.window().show();
    page_.emit("computer_changed", json::quoted(""));
}

void MainWindow::show_at(std::optional<std::string> route) {
    if (!route) return show();
    // The lock ends with this `if`, before show() takes the same mutex; held any longer, it would
    // block the thread on itself.
    if (std::lock_guard lock(mutex_); !page_ready_) {
        pending_route_ = std::move(route);
        return;
    }
    show();
    page_.emit("navigate", json::quoted(*route));
}

void MainWindow::on_page_ready(bool may_stay_hidden) {
    std::unique_lock lock(mutex_);
    page_ready_ = true;
    auto route = std::exchange(pending_route_, std::nullopt);
    lock.unlock();

    if (route) {
        show_at(std::move(route));
    } else if (!may_stay_hidden) {
        show();
    }
}

void MainWindow::schedule_hide() {
    std::lock_guard lock(mutex_);
    // The number is fixed before the task starts: if this hide is 4 and a show then makes it 5,
    // the task finds 4 != 5 and leaves the window up.
    tasks_.spawn("hide main window", [this, generation = ++generation_] {
        if (page_.window().is_fullscreen()) leave_fullscreen();
        hide_unless_overridden(generation);
    });
}

void MainWindow::leave_fullscreen() {
    page_.window().leave_fullscreen();
    with_timeout(fullscreen_exit_limit, [&] {
        while (page_.window().is_fullscreen()) sleep_for(fullscreen_poll_interval);
    });
    sleep_for(fullscreen_settle_time);
}

void MainWindow::hide_unless_overridden(uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return;
    page_.window().hide();
    if (presence_.exchange(Presence::Accessory) != Presence::Accessory) {
        desktop_.set_presence(presence_);
    }
}

}  // namespace pelko::shell
