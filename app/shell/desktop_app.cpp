#include "app/shell/desktop_app.h"

#include "app/shell/application.h"
#include "base/distribution.h"
#include "base/environment.h"
#include "base/log.h"
#include "base/stop_signals.h"
#include "base/utility.h"
#include "core/service/account_lock.h"
#include "platform/login_item.h"

#include <unistd.h>

#include <cstring>
#include <string_view>

namespace pelko::shell {
namespace {

bool is_login_start(const std::vector<std::string>& arguments) {
    return contains(arguments, platform::login_argument);
}

/// Replaces this process with the program that is now installed, with the same arguments.
void restart(const Path& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    log_line("pelko: cannot restart: {}", std::strerror(errno));
}

int run_on(platform::Desktop& desktop, const std::vector<std::string>& arguments, AssetTable assets,
           SshStandIns ssh) {
    std::unique_ptr<Application> application;
    const auto on_second_start = [&](const std::vector<std::string>& its_arguments) {
        if (!application || is_login_start(its_arguments)) return;
        // The command that the desktop's own settings bind to the shortcut.
        if (contains(its_arguments, platform::shortcut_argument)) {
            if (Panels* panels = application->panels())
                panels->toggle_popout(OpeningCause::Shortcut);
            return;
        }
        application->main_window().show();
    };
    // Copies with data folders of their own may run side by side; the account lock tells them
    // apart.
    const bool single = !environment_variable("PELKO_HOME");
    if (single && !desktop.claim_single_instance(arguments, on_second_start)) return EXIT_SUCCESS;

    // Started from a menu, Pelko has no terminal to say why it is not there; at login it keeps
    // quiet, as the user did not ask for it just then. The log tells a refused lock from a core
    // that could not start.
    const auto refuse = [&](std::string_view logged_as, const Error& error) {
        log_line("{}{}", logged_as, error);
        if (!is_login_start(arguments)) desktop.show_error("Pelko couldn’t start", error.message);
        return EXIT_FAILURE;
    };
    auto read_config = core_config_from_env();
    if (!read_config) return refuse("Pelko: ", read_config.error());
    CoreConfig config = *std::move(read_config);
    auto account_lock = service::account_lock(config.data_home);
    if (!account_lock) return refuse("Pelko: ", account_lock.error());

    // The desktop's loop hears the stopping signals once it runs; until then, the start does, and
    // ends early.
    std::optional<StopSignals> stop_signals(std::in_place);
    auto started = Application::start(desktop, std::move(config), *std::move(account_lock),
                                      {.assets = assets,
                                       .started_at_login = is_login_start(arguments),
                                       .ssh_program = std::move(ssh.ssh_program),
                                       .installer = std::move(ssh.installer),
                                       .stop_asked = &StopSignals::received});
    stop_signals.reset();
    // Also one that came as the start ended, before the desktop could hear it.
    const bool stop_asked = StopSignals::received();
    if (!started && stop_asked) return EXIT_SUCCESS;
    if (!started) return refuse("Failed to setup app: ", started.error());
    application = *std::move(started);
    if (!stop_asked) desktop.run();
    // A quit whose last save failed lost what the user did since the one before. The log says so,
    // and where the user asked to quit, a dialog too; a stop signal shows none. The windows stay
    // the application's while the dialog's loop may bring them events.
    const bool saved = application->shut_down();
    if (!saved) {
        application->hide_windows();
        desktop.show_error("Pelko couldn’t save", application->unsaved_text());
    }
    if (const auto program = application->restart_program()) {
        // Everything is wound down and the account released before the new copy takes over.
        application.reset();
        restart(*program, arguments);
    }
    return saved ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace

int run_desktop_app(const std::vector<std::string>& arguments, AssetTable assets,
                    OpenDesktop& open_desktop, SshStandIns ssh) {
    const auto desktop = open_desktop({.name = "Pelko",
                                       .identifier = std::string(distribution::identifier),
                                       .origin = std::string(page_origin),
                                       .icon_svg = asset_get(assets, "/favicon.svg").value_or("")});
    if (!desktop) {
        // The desktop fails to open only where there is no display: nothing went wrong in Pelko.
        log_line(
            "Pelko: {} Its window needs a graphical session; on a computer without one, Pelko "
            "runs as a host: see pelko --host-cli --help.",
            desktop.error());
        return EXIT_FAILURE;
    }
    return run_on(**desktop, arguments, assets, std::move(ssh));
}

}  // namespace pelko::shell
