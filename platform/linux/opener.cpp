#include "platform/opener.h"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/runtime.h"
#include "base/shared_library.h"

namespace pelko::platform {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t property_limit_words = 4096;
/// How long the opener has to say that it cannot open a target. One that runs on longer has
/// started what opens it, or is that program itself.
constexpr auto refusal_window = 1s;
/// xdg-open's status when it finds nothing to open the target with.
constexpr int no_opener_status = 3;
/// Tells the window manager that the user asked, so that it does not guard the focus.
constexpr std::uint32_t requested_by_user = 2;

template <class Reply>
auto owned(Reply* reply) {
    return std::unique_ptr<Reply, decltype(&std::free)>(reply, std::free);
}

/// The X client library, opened when a window is first looked for, so that a computer without a
/// desktop can run Pelko without it.
#define PELKO_XCB_FUNCTIONS(X)                        \
    X(connect, xcb_connect)                           \
    X(disconnect, xcb_disconnect)                     \
    X(connection_has_error, xcb_connection_has_error) \
    X(get_setup, xcb_get_setup)                       \
    X(setup_roots_iterator, xcb_setup_roots_iterator) \
    X(intern_atom, xcb_intern_atom)                   \
    X(intern_atom_reply, xcb_intern_atom_reply)       \
    X(get_property, xcb_get_property)                 \
    X(get_property_reply, xcb_get_property_reply)     \
    X(get_property_value, xcb_get_property_value)     \
    X(send_event_checked, xcb_send_event_checked)     \
    X(request_check, xcb_request_check)
PELKO_LIBRARY_TABLE(Xcb, "libxcb.so.1", PELKO_XCB_FUNCTIONS);

/// A connection of our own to the X server, so that any thread may use it.
class WindowManager {
public:
    explicit WindowManager(const Xcb& xcb)
        : xcb_(xcb), connection_(xcb.connect(nullptr, nullptr), xcb.disconnect) {}

    bool is_reachable() const { return xcb_.connection_has_error(server()) == 0; }

    std::vector<xcb_window_t> windows_of(std::uint32_t pid) const {
        const auto pid_property = atom("_NET_WM_PID");
        auto windows = property(root(), atom("_NET_CLIENT_LIST"));
        std::erase_if(windows, [&](xcb_window_t window) {
            return property(window, pid_property) != std::vector{pid};
        });
        return windows;
    }

    bool activate(xcb_window_t window) const {
        xcb_client_message_event_t request{.response_type = XCB_CLIENT_MESSAGE,
                                           .format = 32,
                                           .window = window,
                                           .type = atom("_NET_ACTIVE_WINDOW")};
        request.data.data32[0] = requested_by_user;
        const auto sent = xcb_.send_event_checked(
            server(), false, root(),
            XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
            reinterpret_cast<const char*>(&request));
        return !owned(xcb_.request_check(server(), sent));
    }

private:
    xcb_connection_t* server() const { return connection_.get(); }
    xcb_window_t root() const {
        return xcb_.setup_roots_iterator(xcb_.get_setup(server())).data->root;
    }

    xcb_atom_t atom(std::string_view name) const {
        const auto asked = xcb_.intern_atom(server(), false, name.size(), name.data());
        const auto reply = owned(xcb_.intern_atom_reply(server(), asked, nullptr));
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    std::vector<std::uint32_t> property(xcb_window_t window, xcb_atom_t name) const {
        const auto asked =
            xcb_.get_property(server(), false, window, name, XCB_ATOM_ANY, 0, property_limit_words);
        const auto reply = owned(xcb_.get_property_reply(server(), asked, nullptr));
        if (!reply || reply->format != 32) return {};
        const auto* words = static_cast<const std::uint32_t*>(xcb_.get_property_value(reply.get()));
        return {words, words + reply->value_len};
    }

    const Xcb& xcb_;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection_;
};

}  // namespace

Result<void> open_with_desktop(const std::string& target) {
    if (target.empty() || target.starts_with('-')) return fail("that is not something to open");
    // What it says, and what the program that it starts says for as long as it runs, is outside
    // text like any other in the log.
    auto opener = Child::spawn(
        {.program = "xdg-open", .arguments = {target}, .output = Stdio::Log, .errors = Stdio::Log});
    if (!opener) return fail("no program on this computer opens it");
    std::optional<ExitStatus> ended;
    with_timeout(refusal_window, [&] { ended = opener->wait(); });
    std::move(*opener).detach();
    if (!ended || ended->succeeded()) return {};
    if (ended->code == no_opener_status) return fail("no program on this computer opens it");
    return fail("the desktop could not open it");
}

Result<void> launch_application(const std::string& path) {
    // What the application says is outside text, like the opener's.
    if (!path.ends_with(".desktop"))
        return launch_program({.program = path, .output = Stdio::Log, .errors = Stdio::Log});
    g_autoptr(GDesktopAppInfo) entry = g_desktop_app_info_new_from_filename(path.c_str());
    if (!entry) return fail("that is no application entry");
    // The launcher writes its streams nowhere, so that none of its text reaches the log raw.
    const Descriptor nowhere = TRY(files::open("/dev/null", O_WRONLY | O_CLOEXEC));
    g_autoptr(GError) error = nullptr;
    if (!g_desktop_app_info_launch_uris_as_manager_with_fds(
            entry, nullptr, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, -1,
            nowhere.get(), nowhere.get(), &error)) {
        return fail("the application did not start ({})", error->message);
    }
    return {};
}

Result<void> activate_process(std::uint32_t pid) {
    const auto& loaded = Xcb::opened();
    if (!loaded) return fail("there is no X11 client library ({})", loaded.error());
    const WindowManager manager(*loaded);
    if (!manager.is_reachable()) return fail("there is no X11 display");
    bool activated = false;
    for (const auto window : manager.windows_of(pid)) activated |= manager.activate(window);
    if (!activated) return fail("the process has no window");
    return {};
}

}  // namespace pelko::platform
