#include "app/shell/window_commands.h"

#include "app/shell/application.h"
#include "base/distribution.h"
#include "base/utility.h"

namespace pelko::shell {
namespace {

using commands::Call;

/// The calling window, if it is one of those that may use a built-in operation.
Result<platform::Window*> permitted_window(Application& application, const Call& call,
                                           std::initializer_list<std::string_view> labels) {
    Page* page = application.find_page(call.window);
    if (!page || !is_one_of(call.window, labels)) {
        return fail("Command {} not allowed by ACL", call.name);
    }
    return &page->window();
}

void add_built_in_operations(Application& application) {
    application.commands().add("start_dragging", [&application](const Call& call) -> Result<void> {
        TRY(permitted_window(application, call, {"main", "edge", "popout"}))->start_dragging();
        return {};
    });
    application.commands().add(
        "pick_folder",
        [&application](const Call& call, std::string title,
                       std::optional<std::string> start) -> Result<std::optional<std::string>> {
            return TRY(permitted_window(application, call, {"main"}))->pick_folder(title, start);
        },
        "title", "defaultPath");
}

std::string version_text() {
    const std::string_view revision =
#include "app/shell/revision.inc"
        ;
    return revision.empty() ? fmt::format("Pelko {}", distribution::version)
                            : fmt::format("Pelko {} ({})", distribution::version, revision);
}

void on_window_ready(Application& application, std::string_view label) {
    const Settings settings = application.core().lock()->store.settings;
    if (label == "main") {
        application.main_window().on_page_ready(settings.setup_done &&
                                                application.started_at_login());
    }
}

}  // namespace

void add_window_commands(Application& application) {
    auto& commands = application.commands();
    commands.add("window_ready",
                 [&application](const Call& call) { on_window_ready(application, call.window); });
    commands.add(
        "open_main",
        [&application](std::optional<std::string> route) {
            MainWindow& window = application.main_window();
            route ? window.show_at(*route) : window.show();
        },
        "route");
    // The page's reports may quote what the user wrote, so they are kept nowhere.
    commands.add(
        "debug_log", [](std::string) {}, "text");
    commands.add("app_version", [] { return version_text(); });
    add_built_in_operations(application);
}

}  // namespace pelko::shell
