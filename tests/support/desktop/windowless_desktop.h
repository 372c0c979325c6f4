#pragma once

#include <atomic>
#include <list>

#include "base/channel.h"
#include "platform/desktop.h"

namespace pelko::test {

/// A window that only remembers what it was told.
class UnseenWindow : public platform::Window {
public:
    UnseenWindow(platform::WindowOptions its_options, platform::WindowEvents& its_events)
        : options(std::move(its_options)), events(its_events) {}

    void show() override { visible = true; }
    void hide() override { visible = false; }
    bool is_fullscreen() const override { return fullscreen; }
    void leave_fullscreen() override { fullscreen = false; }
    void start_dragging() override {}
    void post_message(std::string text) override;
    std::optional<Path> pick_folder(std::string, std::optional<Path>) override { return {}; }

    const platform::WindowOptions options;
    platform::WindowEvents& events;
    std::atomic<bool> visible = false;
    std::atomic<bool> fullscreen = false;
    /// Gets the messages for the page, where a test has set it.
    std::optional<Channel<std::string>> messages;
};

/// A desktop for running the application where nothing can be shown.
class WindowlessDesktop : public platform::Desktop {
public:
    bool claim_single_instance(const std::vector<std::string>&,
                               std::function<void(const std::vector<std::string>&)>) override {
        return true;
    }
    platform::Window& open_window(const platform::WindowOptions& options,
                                  platform::WindowEvents& events) override {
        return windows.emplace_back(options, events);
    }
    void set_presence(platform::Presence wanted) override { presence = wanted; }
    void show_error(const std::string&, const std::string&) override {}
    void run() override { quit_.wait(); }
    void quit() override { quit_.raise(); }

    /// In the order in which they were opened.
    std::list<UnseenWindow> windows;
    std::atomic<platform::Presence> presence = platform::Presence::Regular;

private:
    Signal quit_;
};

}  // namespace pelko::test
