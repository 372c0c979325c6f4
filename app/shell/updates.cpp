/*
 * Takes an update through its phases, one flow at a time. The timer and the tray's entry both go
 * through the same check, which claims the phase under the lock and leaves the slow work to a
 * background task. That task asks the updater, and then returns to idle, keeps the version as
 * available or, for a check by hand that the user confirms, installs it and restarts. The lock
 * guards just the phase and is released before the shell or the updater is called.
 */
#include "app/shell/updates.h"

#include "base/channel.h"
#include "base/distribution.h"
#include "base/files.h"
#include "base/http/client.h"
#include "base/json/value.h"
#include "base/process.h"
#include "base/semantic_version.h"
#include "base/text.h"
#include "base/utility.h"
#include "platform/running_program.h"

namespace pelko::shell {
namespace {

using namespace std::chrono_literals;
using namespace update_phase;

constexpr auto first_check_delay = 45s;
// The timer wakes this often to compare wall-clock times, so a day is measured by the clock and
// not by one long sleep.
constexpr auto timer_interval = 900s;
constexpr auto check_interval = 24h;
constexpr auto manifest_timeout = 15s;
constexpr auto install_timeout = 300s;
constexpr size_t manifest_limit = 1 << 20;
constexpr std::string_view product_name = "Pelko";

/// Installs through the installer that put this copy in place.
class InstallerUpdater final : public Updater {
public:
    explicit InstallerUpdater(Path root) : root_(std::move(root)) {}

    Result<std::optional<std::string>> check() override {
        const auto response = TRY(client_.send({.url = std::string(distribution::update_url),
                                                .timeout = manifest_timeout,
                                                .body_limit = manifest_limit}));
        if (!response.is_success()) return fail("The update address answered {}.", response.status);
        const auto manifest = TRY(json::parse(response.body));
        const auto offered = manifest["version"].as_string();
        const auto version = offered ? SemanticVersion::parse(*offered) : std::nullopt;
        if (!version) return fail("The release manifest names no version.");
        const auto running = SemanticVersion::parse(distribution::version);
        // An equal or older offer counts as none: with 1.4.0 running, 1.4.0 and 1.3.9 are both
        // passed over. If the running version cannot be parsed, whatever version the manifest
        // names is offered.
        if (running && *version <= *running) return std::optional<std::string>();
        return std::optional(std::string(*offered));
    }

    Result<void> install(const std::string& version) override {
        // The update runs only if the preparation succeeded. Each run has its own time limit of
        // 300 seconds, so together they may take ten minutes.
        TRY(run_installer({"--prepare"}));
        return run_installer({"--update", version});
    }

    Path installed_program() const override { return root_ / "app/bin/pelko"; }

private:
    Result<void> run_installer(std::vector<std::string> arguments) const {
        // The shell takes its first argument as the script, so the path goes before the options.
        arguments.insert(arguments.begin(), (root_ / "install.sh").string());
        const auto output = TRY(run_program({.program = "/bin/sh",
                                             .arguments = std::move(arguments),
                                             .output = Stdio::Pipe,
                                             .errors = Stdio::Pipe},
                                            {.timeout = install_timeout}));
        if (output.status.succeeded()) return {};
        // The installer's own words are used if its trimmed error output begins with the prefix:
        // "Pelko: disk full" fails with "disk full". Otherwise the exit status is described.
        const auto said = text::strip_prefix(text::trim(output.errors), "Pelko: ");
        return fail("{}", said ? *said : output.status.describe());
    }

    Path root_;
    http::Client client_;
};

}  // namespace

UpdateEntry update_entry(const UpdatePhase& phase) {
    return std::visit(
        Overloaded{
            [](const Idle&) {
                return UpdateEntry{"Check for Updates…", true};
            },
            [](const Checking&) {
                return UpdateEntry{"Checking for Updates…", false};
            },
            [](const Available& available) {
                return UpdateEntry{"Update to Pelko " + available.version + "…", true};
            },
            [](const Installing&) {
                return UpdateEntry{"Installing Update…", false};
            },
        },
        phase);
}

std::unique_ptr<Updater> installer_updater(const Path& user_home) {
    // A null updater turns the whole feature off: check, start_timer and menu_entry each return
    // early on it.
    if (distribution::update_url.empty() || distribution::update_key.empty()) return nullptr;
    const Path root = user_home / ".local/share/pelko";
    const auto program = platform::running_program();
    // It is the running program that must be the installed one. A copy started from elsewhere gets
    // no updater, even when an installed copy exists beside it.
    if (!program || !paths::same_components(*program, root / "app/bin/pelko")) return nullptr;
    if (!files::is_file(root / "install.sh") || !files::exists(root / ".managed-v1")) {
        return nullptr;
    }
    return std::make_unique<InstallerUpdater>(root);
}

Updates::Updates(UpdateShell shell, std::unique_ptr<Updater> updater)
    : shell_(std::move(shell)), updater_(std::move(updater)) {}

Updates::~Updates() {
    // The tasks capture this object and use its phase, shell and updater, so they are stopped
    // before those members are destroyed.
    tasks_.stop();
}

UpdatePhase Updates::phase() const {
    std::lock_guard lock(mutex_);
    return phase_;
}

std::optional<platform::MenuEntry> Updates::menu_entry() {
    if (!updater_) return std::nullopt;
    const UpdateEntry entry = update_entry(phase());
    // A disabled entry gets a null action. The enabled one returns quickly on the event loop,
    // since check hands the work to a task.
    return platform::MenuEntry{
        entry.text, entry.enabled ? std::function<void()>([this] { check(true); }) : nullptr};
}

void Updates::set_phase(UpdatePhase phase) {
    {
        std::lock_guard lock(mutex_);
        phase_ = std::move(phase);
    }
    // Called after the lock is released, because building the menu reads the phase, which takes
    // the same mutex.
    if (shell_.refresh_tray) shell_.refresh_tray();
}

void Updates::check(bool manual) {
    if (!updater_) return;
    {
        // Testing and claiming the phase under one lock lets just one of two simultaneous calls
        // start a flow. A version already on offer is carried along in Checking, so that a failed
        // check can put it back.
        std::lock_guard lock(mutex_);
        if (std::holds_alternative<Idle>(phase_)) {
            phase_ = Checking{};
        } else if (const auto* available = std::get_if<Available>(&phase_)) {
            phase_ = Checking{available->version};
        } else {
            return;
        }
    }
    tasks_.spawn("update check", [this, manual] { run_flow(manual); });
}

void Updates::start_timer() {
    if (!updater_) return;
    tasks_.spawn("update timer", [this] {
        sleep_for(first_check_delay);
        Timestamp noted = wall_now();
        check(false);
        while (true) {
            sleep_for(timer_interval);
            const Timestamp now = wall_now();
            // A clock set back before the last check counts as a day gone by.
            if (now - noted >= check_interval || now < noted) {
                // Noted whether or not the check starts: one turned away because another flow is
                // running still uses up the day.
                noted = now;
                check(false);
            }
        }
    });
}

void Updates::tell(std::string title, std::string message) const {
    shell_.desktop.post([this, title = std::move(title), message = std::move(message)] {
        shell_.desktop.show_message(title, message);
    });
}

void Updates::run_flow(bool manual) {
    // check changed the phase without set_phase, so the tray still has to be told.
    if (shell_.refresh_tray) shell_.refresh_tray();
    const auto offered = updater_->check();
    if (!offered) return fail(manual);
    if (!*offered) {
        if (manual) tell(std::string(product_name), "You’re using the latest version of Pelko.");
        return set_phase(Idle{});
    }
    const std::string version = **offered;
    // An automatic check ends here and asks nothing. Choosing the version in the tray later runs a
    // new check by hand, which may find a newer one.
    if (!manual) return set_phase(Available{version});

    // The question is put on the event loop while this task waits for the answer. The phase stays
    // Checking meanwhile, so no second flow can begin.
    Channel<bool> answer;
    shell_.desktop.post([this, version, answer] {
        shell_.desktop.ask(
            "Install Pelko " + version + "?",
            "Restarting stops agents started in Pelko. Pending answers are sent, and unanswered "
            "prompts return to their agents.",
            "Install and Restart", "Later", [answer](bool confirmed) { answer.send(confirmed); });
    });
    if (answer.receive() != true) return set_phase(Available{version});

    // Set before installing, since fail reads the phase to tell a failed installation from a
    // failed check.
    set_phase(Installing{version});
    if (!updater_->install(version)) return fail(manual);
    shell_.restart(updater_->installed_program());
    set_phase(Installing{version});
}

void Updates::fail(bool manual) {
    UpdatePhase next = Idle{};
    std::string title = "Couldn’t check for updates";
    {
        // After a failed installation of 2.0.0, that version is on offer again. After a failed
        // check, the version known before it returns, or Idle if there was none.
        std::lock_guard lock(mutex_);
        if (const auto* installing = std::get_if<Installing>(&phase_)) {
            next = Available{installing->version};
            title = "Couldn’t install the update";
        } else if (const auto* checking = std::get_if<Checking>(&phase_);
                   checking && checking->previous) {
            next = Available{*checking->previous};
        }
    }
    if (manual) tell(title, "Please try again later.");
    // set_phase locks the mutex itself, so it has to come after the block above.
    set_phase(std::move(next));
}

}  // namespace pelko::shell
