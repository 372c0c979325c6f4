// pelko-automated: the desktop application with its main window open to a WebDriver, for tests.
// Like pelko-drive, it takes PELKO_DRIVE_SSH for the program that SSH set-up runs, and
// PELKO_DRIVE_INSTALLER for a file with the installer that it sends.

#include <cstdio>

#include "app/shell/desktop_app.h"
#include "base/environment.h"
#include "base/files.h"

namespace {

auto open_automated_desktop(pelko::platform::DesktopOptions options) {
    options.allow_automation = true;
    return pelko::platform::open_desktop(std::move(options));
}

}  // namespace

int main(int argc, char** argv) {
    using namespace pelko;
    shell::SshStandIns ssh;
    if (const auto program = environment_variable("PELKO_DRIVE_SSH")) ssh.ssh_program = *program;
    if (const auto installer = environment_variable("PELKO_DRIVE_INSTALLER")) {
        auto text = files::read(*installer);
        if (!text) {
            std::fprintf(stderr, "pelko-automated: cannot read %s\n", installer->c_str());
            return EXIT_FAILURE;
        }
        ssh.installer = *std::move(text);
    }
    return shell::run_desktop_app({argv + 1, argv + argc}, shell::embedded_assets(),
                                  open_automated_desktop, std::move(ssh));
}
