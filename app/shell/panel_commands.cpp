/*
 * Registers the commands by which pages drive the panels, and tells how a rectangle is read from
 * JSON. Most handlers go through with_panels, which looks the panels up at each call and does
 * nothing where there are none.
 */
#include "app/shell/panel_commands.h"

#include "app/shell/application.h"
#include "base/json/form.h"

namespace pelko::platform {

// Reads {"x":0,"y":0,"w":40,"h":20}, with all four required. It stands in Rect's namespace, where
// argument-dependent lookup through the tag can find it.
json::Form json_form(json::Tag<Rect>) {
    return json::record("Rect", json::required("x", &Rect::x), json::required("y", &Rect::y),
                        json::required("w", &Rect::width), json::required("h", &Rect::height));
}

}  // namespace pelko::platform

namespace pelko::shell {

void add_panel_commands(Application& application) {
    auto& commands = application.commands();
    const auto with_panels = [&application](auto action) {
        if (Panels* panels = application.panels()) action(*panels);
    };
    const auto add_plain = [&](std::string name, auto action) {
        // The handler outlives this function, so it copies the action and with_panels; the
        // application itself is held by reference and must outlive the commands.
        commands.add(std::move(name), [=] { with_panels(action); });
    };

    add_plain("show_popout", [](Panels& panels) { panels.open_popout(OpeningCause::Tab); });
    add_plain("toggle_popout", [](Panels& panels) { panels.toggle_popout(OpeningCause::Tab); });
    add_plain("close_popout", std::mem_fn(&Panels::request_popout_close));
    add_plain("hide_popout", std::mem_fn(&Panels::finish_popout_close));
    commands.add(
        "expand_popout",
        [&application, with_panels](std::optional<std::string> route) {
            // The popout is reset at once, without the closing step. The main window shows even
            // where there are no panels.
            with_panels(std::mem_fn(&Panels::reset_popout));
            application.main_window().show_at(std::move(route));
        },
        "route");
    commands.add("popout_is_open", [&application] {
        return application.panels() && application.panels()->is_popout_open();
    });
    // The shell goes by its own state; the page's phase is only its animation.
    commands.add(
        "popout_phase", [](std::string) {}, "phase");
    using SetRects = void (Panels::*)(std::string, std::vector<platform::Rect>);
    for (const auto& [name, set] :
         {std::pair<const char*, SetRects>{"set_hit_rects", &Panels::set_hit_rects},
          {"set_drawn_rects", &Panels::set_drawn_rects}}) {
        commands.add(
            name,
            [with_panels, set](const commands::Call& call, std::vector<platform::Rect> rects) {
                // The caller's own window label picks the panel, so a page sets areas only for
                // itself.
                with_panels([&](Panels& panels) { (panels.*set)(call.window, std::move(rects)); });
            },
            "rects");
    }
}

}  // namespace pelko::shell
