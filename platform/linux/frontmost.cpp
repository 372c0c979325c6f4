#include "platform/frontmost.h"

#include "base/process.h"
#include "base/text.h"

namespace pelko::platform {

namespace {

constexpr auto query_timeout = 1s;

/// Asked of another process, because a display that goes away ends whoever is connected to it.
std::string xprop(std::vector<std::string> arguments) {
    const auto run = run_program({.program = "xprop", .arguments = std::move(arguments)},
                                 {.timeout = query_timeout});
    return run && run->status.succeeded() ? run->output : "";
}

}  // namespace

std::optional<std::string> frontmost_application() {
    if (!environment_variable("DISPLAY")) return std::nullopt;

    // _NET_ACTIVE_WINDOW(WINDOW): window id # 0x2a00006
    const auto active = xprop({"-root", "_NET_ACTIVE_WINDOW"});
    const auto window = text::split_last(active, "# ");
    if (!window) return std::nullopt;

    // WM_CLASS(STRING) = "gnome-terminal-server", "Gnome-terminal"
    const auto names = xprop({"-id", std::string(text::trim(window->after)), "WM_CLASS"});
    const auto window_class = text::split_last(names, "\", \"");
    if (!window_class) return std::nullopt;
    return text::non_empty(text::ascii_lower(text::trim_end(window_class->after, U"\"\n")));
}

}  // namespace pelko::platform
