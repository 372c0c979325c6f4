#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/backend.h"
#include "app/shell/assets.h"
#include "platform/desktop.h"

namespace pelko::shell {

/// The interface's own background, which a window shows until its page paints.
constexpr platform::Colour page_background{0x0C, 0x0C, 0x0D};

/// What all the pages of the application stand on.
struct PageServices {
    platform::Desktop& desktop;
    commands::Dispatcher& commands;
    AssetTable assets;
    /// What this desktop can do, by the names that the page asks for.
    json::Object capabilities;
    /// The language tag by which the page writes times, where the user's locale gives one.
    std::optional<std::string> time_locale;
    /// Also hears the events that go to single windows; may be empty.
    commands::EmitEvent listener;
};

/// One window and the interface in it: serves its files, carries its calls to the commands, and
/// brings it replies and events in the order in which they were given. "page_bridge.js" is the
/// other end.
class Page : private platform::WindowEvents {
public:
    /// Opens the window, hidden. The label is what commands see as the calling window.
    Page(const PageServices& services, std::string label, platform::WindowOptions options,
         std::function<void()> on_close_request);

    platform::Window& window() const { return window_; }

    /// An event for this window alone.
    void emit(std::string_view event, std::string_view payload);
    /// This window's share of an event for all of them.
    void deliver(std::string_view event, std::string_view payload);
    /// Tells the page what the desktop can do now, where that has changed since it opened.
    void update_capabilities(const json::Object& capabilities);

private:
    Result<platform::PageResponse> on_request(platform::PageRequest request) override;
    void on_message(std::string text) override;
    void on_close_request() override { on_close_request_(); }

    platform::Window& open_window(platform::WindowOptions options);
    commands::Call read_call(uint32_t id, const json::Value& message);
    void respond(uint32_t id, commands::Reply reply);

    void leave_bytes(uint32_t id, std::string bytes);
    std::optional<std::string> take_bytes(uint32_t id);

    const PageServices& services_;
    const std::string label_;
    const std::string secret_;
    const std::function<void()> on_close_request_;

    std::mutex mutex_;
    /// A call's body until the call arrives, and its reply until the page fetches it.
    std::map<uint32_t, std::string> bytes_in_transit_;

    platform::Window& window_;
};

}  // namespace pelko::shell
