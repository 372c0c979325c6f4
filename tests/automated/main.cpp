// pelko-automated: the desktop application with its main window open to a WebDriver, for tests.

#include "app/shell/desktop_app.h"

namespace {

auto open_automated_desktop(pelko::platform::DesktopOptions options) {
    options.allow_automation = true;
    return pelko::platform::open_desktop(std::move(options));
}

}  // namespace

int main(int argc, char** argv) {
    using namespace pelko::shell;
    return run_desktop_app({argv + 1, argv + argc}, embedded_assets(), open_automated_desktop);
}
