/*
 * Brings up the desktop shell and keeps it in step with the core. `start` opens the backend, adds
 * the window commands, opens the windows and then follows the core, in an order on which the later
 * steps depend. From then on a task receives the core's changes and turns them into notifications,
 * the edge tab, the tray's title and the shortcut's registration. Pages are reached from several
 * threads, so `pages_mutex_` guards them, and events go to them through `emit_to_all`. `shut_down`
 * stops the shell's own tasks before the backend, and the destructor calls it too.
 */
#include "app/shell/application.h"

#include "app/shell/ask_loop.h"
#include "app/shell/opener.h"
#include "app/shell/panel_commands.h"
#include "app/shell/phone_only.h"
#include "app/shell/time_locale.h"
#include "app/shell/window_commands.h"
#include "base/environment.h"
#include "base/utility.h"
#include "core/service/open_core.h"
#include "core/setup/cards.h"
#include "core/setup/refresh.h"
#include "core/state/opener.h"
#include "platform/opener.h"
#include "remote/account/pairing.h"
#include "remote/bridge/bridge.h"

namespace pelko::shell {
namespace {

/// Tells the pages that what `shortcut_status` says may have changed, which an open Settings shows.
constexpr std::string_view shortcut_changed = "shortcut_changed";

// The setting alone is not enough: until setup is done the tab stays away.
bool wants_edge_tab(const Settings& settings) {
    return settings.edge_tab && settings.setup_done;
}

/// How a press of the global shortcut reaches us, by the name that the page knows.
json::Value route_name(const platform::Shortcuts* shortcuts) {
    // Becomes JSON `null`, which the page gets where no shortcut can be offered.
    if (!shortcuts) return nullptr;
    switch (shortcuts->route()) {
        case platform::ShortcutRoute::Grab:
            return "keys";
        case platform::ShortcutRoute::Portal:
            return "portal";
        case platform::ShortcutRoute::DesktopSettings:
            return "desktopSettings";
        case platform::ShortcutRoute::Command:
            return "command";
    }
    return nullptr;
}

setup::ShortcutReach reach_of(const platform::Shortcuts* shortcuts, bool refused) {
    if (!shortcuts) return setup::ShortcutReach::None;
    // A refusal outranks the route: a refused `Grab` gives `Refused`, although `Grab` otherwise
    // gives `Anywhere`.
    if (refused) return setup::ShortcutReach::Refused;
    switch (shortcuts->route()) {
        case platform::ShortcutRoute::Grab:
        case platform::ShortcutRoute::DesktopSettings:
            return setup::ShortcutReach::Anywhere;
        case platform::ShortcutRoute::Portal:
            return setup::ShortcutReach::OnceAllowed;
        case platform::ShortcutRoute::Command:
            return setup::ShortcutReach::OnceBound;
    }
    return setup::ShortcutReach::None;
}

}  // namespace

// Where a `TRY` fails, the half-built application is destroyed on the way out, so `shut_down` has
// to cope with members that were not made yet.
Result<std::unique_ptr<Application>> Application::start(platform::Desktop& desktop,
                                                        CoreConfig config, Descriptor account_lock,
                                                        LaunchOptions options) {
    desktop.set_presence(platform::Presence::Accessory);
    std::unique_ptr<Application> application(new Application(desktop, std::move(options)));
    // Read from `options_`, since `options` was moved into the application on the line above.
    const StopAsked& stop_asked = application->options_.stop_asked;
    // The backend gets a callback into this application. An event that comes before the windows
    // open finds no pages and reaches only the listener, if there is one.
    application->backend_ =
        TRY(commands::Backend::start(std::move(config), std::move(account_lock),
                                     std::bind_front(&Application::emit_to_all, application.get()),
                                     application->options_.relay_timings, stop_asked));
    // Asked here and again before the windows open, so that a stop during the start leaves early.
    TRY(service::unless_stop_asked(stop_asked));
    // Before the windows ask which agents had to be connected again.
    setup::refresh_agent_hooks(application->core());
    setup::refresh_login_item(application->core().config);
    application->core().opener->install(hand_off_to_running_copy);
    auto& account = application->bridge().account;
    application->ssh_setups_ = std::make_unique<SshSetups>(
        account.status,
        [&account](const account::Approval& approval) {
            return approve_pairing(account, approval);
        },
        platform::open_with_desktop, application->options_.ssh_program.value_or("/usr/bin/ssh"),
        application->options_.installer);
    // The commands go in before a page exists that could call them.
    add_window_commands(*application);
    add_panel_commands(*application);
    add_phone_only_command(*application);
    application->start_lid_client();
    TRY(service::unless_stop_asked(stop_asked));
    application->open_windows();
    // Comes after `open_windows`, because following the core uses `tray_` and `notifications_`
    // without checking them.
    application->start_following_core();
    return application;
}

Application::Application(platform::Desktop& desktop, LaunchOptions options)
    : desktop_(desktop),
      options_(std::move(options)),
      shortcut_(desktop, [this] { tell_shortcut_reach(); }),
      dictation_(desktop.speech()) {}

Application::~Application() {
    shut_down();
}

// The shell's own part runs once, but later calls still ask the backend, so a caller may repeat
// this until it gives true. Without a backend there is nothing to wait for, and the answer is true
// at once.
bool Application::shut_down() {
    if (!shut_down_) {
        shut_down_ = true;
        // A laptop closed while the core winds down, which may wait for agents, sleeps.
        if (lid_) lid_->lid_command(LidAction::Quit);
        // In the order of their members' ends, as they would end without this.
        ssh_setups_.reset();
        // The tasks use the backend and the panels through `this`, so they are stopped before the
        // backend shuts down.
        tasks_.stop();
    }
    return !backend_ || backend_->shut_down();
}

std::string Application::unsaved_text() const {
    return backend_ ? backend_->unsaved_text() : std::string();
}

void Application::hide_windows() {
    std::lock_guard lock(pages_mutex_);
    for (auto& [label, page] : pages_) page.window().hide();
}

// Without a screen there is no popout to open, so the desktop's shortcuts count as absent. The
// capabilities and the reach told to the core both ask here and so agree.
const platform::Shortcuts* Application::popout_shortcuts() const {
    return desktop_.screen() ? desktop_.shortcuts() : nullptr;
}

// Called from tasks as well as while the windows open. The lock covers both reading the reach and
// storing it, or an older reading could overwrite a newer one.
void Application::tell_shortcut_reach() {
    const std::lock_guard lock(reach_mutex_);
    setup::set_shortcut_reach(core(), reach_of(popout_shortcuts(), shortcut_.refused()),
                              shortcut_.desktop_use());
}

json::Object Application::capabilities() const {
    const auto* shortcuts = popout_shortcuts();
    return {{"edgeTab", desktop_.screen() != nullptr},
            {"shortcut", shortcuts != nullptr},
            {"shortcutRoute", route_name(shortcuts)},
            {"notifications", desktop_.notifier() != nullptr},
            {"dictation", desktop_.speech() != nullptr},
            {"tray", has_tray()},
            {"lid", true},
            {"antigravityCli", true}};
}

// A tray counts only while it is displayed, so the answer can change while the application runs.
bool Application::has_tray() const {
    return desktop_.tray() && desktop_.tray()->is_displayed();
}

void Application::open_windows() {
    desktop_.listen(*this);
    // `open_page` builds pages from `services_`, so it is filled before the first of them.
    services_.emplace(PageServices{.desktop = desktop_,
                                   .commands = commands(),
                                   .assets = options_.assets,
                                   .capabilities = capabilities(),
                                   .time_locale = time_locale_tag(current_environment()),
                                   .listener = options_.listener});
    Page& main = open_page("main", main_window_options(), [this] { on_main_close_request(); });
    main_window_ = std::make_unique<MainWindow>(desktop_, main);
    const auto restart = [this](const Path& program) {
        // The program is noted before the desktop is told to quit, so that it is there once the
        // quitting begins.
        std::lock_guard lock(restart_mutex_);
        restart_program_ = program;
        desktop_.quit();
    };
    updates_ = std::make_unique<Updates>(
        UpdateShell{
            .desktop = desktop_, .refresh_tray = [this] { tray_->refresh(); }, .restart = restart},
        installer_updater(core().config.user_home));
    tray_ = std::make_unique<TrayMenu>(desktop_, *main_window_, *updates_);
    setup::set_tray_shown(core(), has_tray());
    setup::set_notifier_present(core(), desktop_.notifier() != nullptr);
    tell_shortcut_reach();
    // `refresh_tray` dereferences `tray_`, so the timer starts only after the tray's menu is made.
    updates_->start_timer();
    notifications_ = std::make_unique<Notifications>(desktop_, core(), *main_window_);
    // From here on a screen is needed. Without one `panels_` stays null, which is why its users
    // elsewhere check it.
    if (!desktop_.screen()) return;

    Page& edge = open_page("edge", edge_window_options(), [] {});
    // The callback looks up `panels_` when the popout is asked to close, so it can be given before
    // the panels exist.
    Page& popout =
        open_page("popout", popout_window_options(), [this] { panels_->reset_popout(); });
    panels_ = std::make_unique<Panels>(desktop_, *main_window_, dictation_, edge, popout);
    tasks_.spawn("place panels on waking", [this] {
        // The loop has no exit of its own and relies on `tasks_.stop()`.
        while (true) {
            backend_->wait_for_waking();
            panels_->on_screens_changed();
        }
    });
}

void Application::on_shortcut_pressed() {
    // A bound command may run before the panels are made, or on a desktop without them.
    if (panels_) panels_->toggle_popout(OpeningCause::Shortcut);
}

void Application::on_shortcut_route_chosen() {
    shortcut_.on_route_chosen();
    tasks_.spawn("follow the shortcut's route", [this] {
        tell_shortcut_reach();
        shortcut_.register_again();
        // `ask_loop` may come back with nothing, in which case the old capabilities stay.
        if (const auto now = ask_loop(desktop_, [this] { return capabilities(); })) {
            std::lock_guard lock(pages_mutex_);
            // Stored as well as sent, because a page that becomes ready later takes its
            // capabilities from `services_`.
            services_->capabilities = *now;
            for (auto& [label, page] : pages_) page.update_capabilities(*now);
        }
        // Sent after the block above has let go of `pages_mutex_`, which `emit_to_all` locks
        // itself, and after the new capabilities are in place.
        emit_to_all(shortcut_changed, "null");
    });
}

void Application::on_shortcut_binding_changed() {
    tasks_.spawn("tell of the shortcut's binding", [this] {
        shortcut_.hear_desktop_answer();
        // Follows the desktop's answer, because the reach is worked out from what `shortcut_`
        // holds at this moment.
        tell_shortcut_reach();
        emit_to_all(shortcut_changed, "null");
    });
}

void Application::on_main_close_request() {
    // The window only hides, but what it was setting up goes with it.
    ssh_setups_->stop();
    // Without a tray there would be no way left to quit.
    has_tray() ? main_window_->schedule_hide() : desktop_.quit();
}

void Application::on_window_ready(std::string_view label) {
    // What changed before its page could hear of it.
    if (std::lock_guard lock(pages_mutex_); Page* page = lookup(pages_, label))
        page->update_capabilities(services_->capabilities);
    // A copy, with the core's lock released at the end of this statement, so the calls below do
    // not hold it.
    const Settings settings = core().lock()->store.settings;
    if (label == "main") {
        // The window may stay hidden only if setup is done, the login item started us and a tray
        // is displayed. No answer from `ask_loop` counts as no tray, so the window then shows.
        const bool may_stay_hidden = settings.setup_done && options_.started_at_login &&
                                     ask_loop(desktop_, [this] { return has_tray(); }) == true;
        main_window_->on_page_ready(may_stay_hidden);
        return;
    }
    if (!panels_) return;
    panels_->on_page_ready(label);
    if (label == "edge" && wants_edge_tab(settings)) panels_->show_edge();
}

void Application::start_lid_client() {
    // The daemon serves one copy, and that is the one on the user's own data folder.
    auto service = environment_variable("PELKO_HOME") ? nullptr : platform::system_lid_service();
    // The client is made even without a service, so `lid_` can be used without a check once the
    // start is past this point.
    lid_ = std::make_unique<LidClient>(std::move(service), core().config.data_home / "lid.json");
    tasks_.spawn("resume lid lease", [this] { lid_->lid_command(LidAction::Status); });
}

void Application::start_following_core() {
    // Subscribing comes before the snapshot: a change between the two is then in the queue,
    // whereas the other order could lose it.
    auto changes = subscribe_core_changes(core());
    const SharedSnapshot first = current_snapshot(core());
    // The edge tab first shows when its page is ready.
    edge_wanted_ = wants_edge_tab(first->state.settings);
    tasks_.spawn("shell", [this, first, changes = std::move(changes)]() mutable {
        follow_state(first->state);
        follow_core(std::move(changes));
    });
}

void Application::follow_core(ChangeSubscription changes) {
    // Ends when the subscription gives nothing more.
    while (const auto change = changes.receive()) {
        if (const auto* added = std::get_if<NewCard>(&*change)) {
            notifications_->notify_card(*added->card);
        } else if (std::holds_alternative<StateChanged>(*change) ||
                   std::holds_alternative<ChangesMissed>(*change)) {
            // The whole newest state is read, not the change itself, so missed changes are caught
            // up in one step.
            follow_state(newest_snapshot(core())->state);
        }
    }
}

void Application::follow_state(const AppState& state) {
    const bool wanted = wants_edge_tab(state.settings);
    // `exchange` stores the new wish and gives the old one, so the panels move only on a flip:
    // true after true does nothing, false after true hides the tab.
    if (std::exchange(edge_wanted_, wanted) != wanted && panels_) {
        wanted ? panels_->show_edge() : panels_->hide_edge();
    }
    tray_->show(tray_title(state));
    shortcut_.follow_settings(core());
}

// A label that is already open gives its existing page, and the new options go unused. Callers
// keep the reference, so a page must stay in place while they live.
Page& Application::open_page(std::string label, platform::WindowOptions options,
                             std::function<void()> on_close_request) {
    std::lock_guard lock(pages_mutex_);
    return pages_
        .try_emplace(label, *services_, label, std::move(options), std::move(on_close_request))
        .first->second;
}

// Null where no such page is open. The lock ends with the call, so the pointer holds only as long
// as the page stays in `pages_`.
Page* Application::find_page(std::string_view label) {
    std::lock_guard lock(pages_mutex_);
    return lookup(pages_, label);
}

void Application::emit_to_all(std::string_view event, std::string_view payload) {
    // The listener is called before the lock is taken, and hears events even while there are no
    // pages.
    if (options_.listener) options_.listener(event, payload);
    std::lock_guard lock(pages_mutex_);
    for (auto& [label, page] : pages_) page.deliver(event, payload);
}

}  // namespace pelko::shell
