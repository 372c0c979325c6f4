/*
 * Registers the handlers by which the pages reach the windows, dictation, SSH setup, the lid and
 * other parts of the shell. Each handler is stored under a command's name, followed by the names
 * of its arguments in the order of its parameters; the call itself, where a handler takes it, has
 * no name there. The handlers capture the application or its parts by reference, so these must
 * outlive the dispatcher's use of them. Some commands depend on which window calls, and take that
 * from the call and not from an argument.
 */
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
    // A window without a page and one that is not on the list get the same refusal. On success the
    // pointer is never null, so the callers dereference it without a test.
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
    application.commands().add("refresh_pointer", [&application](const Call& call) -> Result<void> {
        TRY(permitted_window(application, call, {"main", "edge", "popout"}))->refresh_pointer();
        return {};
    });
    // Narrower than the two operations above: the edge and popout windows may move themselves but
    // not open a folder dialog.
    application.commands().add(
        "pick_folder",
        [&application](const Call& call, std::string title,
                       std::optional<std::string> start) -> Result<std::optional<std::string>> {
            return TRY(permitted_window(application, call, {"main"}))->pick_folder(title, start);
        },
        "title", "defaultPath");
}

std::string version_text() {
    // The included file supplies the initializer itself, at compile time, so it must hold an
    // expression that converts to a string view. With a revision the text reads like "Pelko 1.4.0
    // (abc123)", and without one the brackets are left out.
    const std::string_view revision =
#include "app/shell/revision.inc"
        ;
    return revision.empty() ? fmt::format("Pelko {}", distribution::version)
                            : fmt::format("Pelko {} ({})", distribution::version, revision);
}

void add_dictation_commands(commands::Dispatcher& commands, Dictation& dictation) {
    commands.add_immediate(
        "start_dictation",
        [&dictation](uint32_t token, commands::EventChannel events) {
            // The callback copies the event channel, as it may be called after this handler has
            // returned. Each event is sent as the text of a JSON array of two strings, the kind
            // first and then the text.
            dictation.start(token, [events](std::string_view kind, std::string_view text) {
                events.send(json::to_text(json::Value(json::Array{kind, text})));
            });
        },
        "token", "events");
    // The token is the caller's, and is handed on so that a stop names the dictation it was given
    // to at the start.
    commands.add_immediate(
        "stop_dictation",
        [&dictation](uint32_t token, bool cancel) { dictation.stop(token, cancel); }, "token",
        "cancel");
}

}  // namespace

// Each step hands on the calling window together with the session that the page names, so a page
// cannot pass itself off as another window by its arguments.
void add_ssh_setup_commands(commands::Dispatcher& commands, SshSetups& setups) {
    commands.add_immediate(
        "ssh_start",
        [&setups](const Call& call, std::string host, std::string session, std::string account_id,
                  commands::EventChannel events) {
            // Unlike the dictation's events, these are passed on as they come, with no JSON put
            // around them here.
            return setups.start(call.window, host, session, account_id,
                                [events](std::string text) { events.send(std::move(text)); });
        },
        "host", "session", "accountId", "events");
    commands.add_immediate(
        "ssh_reply",
        [&setups](const Call& call, std::string session, uint32_t seq, std::string value) {
            return setups.reply(call.window, session, seq, value);
        },
        "session", "seq", "value");
    // It waits for the desktop to take the page, which the window's thread must not do.
    commands.add(
        "ssh_open_sign_in",
        [&setups](const Call& call, std::string session, uint32_t seq) {
            return setups.open_sign_in(call.window, session, seq);
        },
        "session", "seq");
    commands.add_immediate(
        "ssh_cancel",
        [&setups](const Call& call, std::string session) {
            return setups.cancel(call.window, session);
        },
        "session");
    commands.add(
        "ssh_approve",
        [&setups](const Call& call, std::string session, uint32_t seq, std::string code,
                  std::string fingerprint) {
            return setups.approve(call.window, session, seq, code, fingerprint);
        },
        "session", "seq", "code", "fingerprint");
}

namespace {

// Maps an action's name to the lid client's command, for the main window alone. The hours belong
// to "limit" and to nothing else: "enable" with 3 hours is refused as invalid, and so is "limit"
// without any.
Result<json::Value> lid_settings(LidClient& lid, const Call& call, std::string_view action,
                                 std::optional<uint64_t> hours) {
    if (call.window != "main") return fail("Open Settings on this computer.");
    if (action == "status" && !hours) return lid.lid_command(LidAction::Status);
    if (action == "enable" && !hours) return lid.lid_command(LidAction::Enable);
    if (action == "disable" && !hours) return lid.lid_command(LidAction::Disable);
    // The test and the command get the same signed conversion of the hours, so the number sent on
    // is exactly the one that valid_hours accepted.
    if (action == "limit" && hours && platform::valid_hours(int64_t(*hours))) {
        return lid.lid_command(LidAction::Limit, int64_t(*hours));
    }
    return fail("Invalid lid setting.");
}

Result<void> show_sample_notification(platform::Notifier* notifier) {
    // The notifier is null on a desktop without such a service, and the page then gets an error to
    // show instead of silence.
    if (!notifier) return fail("This desktop has no notification service.");
    return notifier->notify("Pelko", "When an agent needs you, a note like this one shows up.");
}

}  // namespace

void add_window_commands(Application& application) {
    auto& commands = application.commands();
    commands.add("window_ready", [&application](const Call& call) -> Result<void> {
        // An unknown window is refused here, so on_window_ready is reached only for a name that
        // has a page.
        if (!application.find_page(call.window)) {
            return fail(R"(There is no window "{}".)", call.window);
        }
        application.on_window_ready(call.window);
        return {};
    });
    commands.add(
        "open_main",
        [&application](std::optional<std::string> route) {
            application.main_window().show_at(route);
        },
        "route");
    // The page's reports may quote what the user wrote, so they are kept nowhere.
    commands.add(
        "debug_log", [](std::string) {}, "text");
    commands.add("app_version", [] { return version_text(); });
    commands.add("haptic", [&application] { application.desktop().haptic_tap(); });
    commands.add("first_notification", [&application] {
        return show_sample_notification(application.desktop().notifier());
    });
    commands.add("shortcut_status", [&application] {
        // The settings are followed first, so that the status returned takes in a change the user
        // has just made.
        application.shortcut().follow_settings(application.core());
        return application.shortcut().status();
    });
    commands.add(
        "lid_settings",
        [&application](const Call& call, std::string action, std::optional<uint64_t> hours) {
            // The call goes along because lid_settings itself decides by the window, before it
            // looks at the action.
            return lid_settings(application.lid(), call, action, hours);
        },
        "action", "hours");
    add_dictation_commands(commands, application.dictation());
    add_ssh_setup_commands(commands, application.ssh_setups());
    add_built_in_operations(application);
}

}  // namespace pelko::shell
