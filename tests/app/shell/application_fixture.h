/*
 * Starts the application on a desktop that only records what is done to it, with data in a scratch
 * folder. Tests set the desktop up first, then run start, then act through call as a page would,
 * or through the events of a window. What the application tells its pages is queued in a channel
 * until a test takes it. The other helpers rely on start having run.
 */
#pragma once

#include <gmock/gmock.h>

#include "app/shell/application.h"
#include "core/service/account_lock.h"
#include "tests/support/core/test_core.h"
#include "tests/support/desktop/windowless_desktop.h"
#include "tests/support/eventually.h"
#include "tests/support/results.h"
#include "tests/support/test_clock.h"

namespace pelko::shell {

using test::eventually;
using test::must;
using testing::ElementsAre;

/// The whole application on a desktop without windows.
class ApplicationTest : public testing::Test {
protected:
    void start(bool at_login = false) {
        const auto listener = [this](std::string_view event, std::string_view payload) {
            events.send(fmt::format("{} {}", event, payload));
        };
        application = must(Application::start(
            desktop, scratch.config, must(service::account_lock(scratch.config.data_home)),
            {.started_at_login = at_login, .listener = listener}));
    }

    // Windows are found by the order of their creation, with the main window first.
    test::UnseenWindow& window() { return desktop.windows.front(); }

    // Needs at least two windows. On a bare desktop there is one, and popout would then give the
    // main window.
    test::UnseenWindow& edge() { return *std::next(desktop.windows.begin()); }
    test::UnseenWindow& popout() { return desktop.windows.back(); }

    // Keeps the values a test gives for the first two settings and fills in true where they are
    // absent, but sets launchAtLogin to false whatever was given.
    void finish_set_up(json::Object settings = {}) {
        for (const char* name : {"setupDone", "edgeTab"}) {
            if (!settings.has(name)) settings.set(name, true);
        }
        settings.set("launchAtLogin", false);
        call("set_settings", {{"settings", std::move(settings)}});
    }

    /// Takes the events so far, and gives those whose name begins with `prefix`.
    std::vector<std::string> events_named(std::string_view prefix) {
        // Empties the queue: events with other names are dropped, so a later call cannot find
        // them.
        std::vector<std::string> found;
        while (auto event = events.try_receive()) {
            if (event->starts_with(prefix)) found.push_back(*event);
        }
        return found;
    }

    /// The reply's JSON text, or its error.
    std::string call(std::string name, json::Object arguments = {}, std::string label = "main") {
        // The callback's copy feeds the same queue, so receive blocks until the reply has come,
        // from whichever thread.
        const Channel<std::string> replies;
        application->commands().dispatch(
            {.name = std::move(name),
             .arguments = std::move(arguments),
             .window = std::move(label)},
            [replies](commands::Reply reply) {
                replies.send(reply ? std::get<commands::JsonText>(*reply).text
                                   : reply.error().message);
            });
        return *replies.receive();
    }

    // The application comes last so that it is destroyed first, while the desktop and the channel
    // it uses still exist.
    test::TestClock clock;
    test::TestCore scratch;
    test::WindowlessDesktop desktop;
    Channel<std::string> events;
    std::unique_ptr<Application> application;
};

}  // namespace pelko::shell
