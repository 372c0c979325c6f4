#pragma once

#include <poll.h>

#include <gmock/gmock.h>

#include "base/clock.h"
#include "base/json/value.h"
#include "base/local_socket.h"
#include "core/sessions/state.h"
#include "core/store/answers.h"
#include "tests/support/core/hooked_chat.h"
#include "tests/support/core/test_core.h"
#include "tests/support/eventually.h"
#include "tests/support/results.h"

namespace pelko::test {

/// A running core, and the hook program's end of its socket.
class SocketFixture : public testing::Test {
protected:
    static constexpr std::string_view plain_reply = "{\"stdout\":null,\"exitCode\":0}\n";

    Stream connect_and_write(std::string_view bytes) {
        Stream stream = must(connect_local(test.config.socket_path()));
        (void)stream.write(bytes);
        return stream;
    }

    /// The request line of Claude Code's hook when it asks for permission. `origin` tells of the
    /// processes above the hook, where there is one.
    std::string permission_request(const std::string& chat_id, std::string_view tool = "Bash",
                                   json::Value input = json::Object{{"command", "ls"}},
                                   std::optional<json::Value> origin = {}) const {
        json::Object request =
            json::Object{{"v", 1},
                         {"agent", "claude"},
                         {"event", json::Object{{"hook_event_name", "PermissionRequest"},
                                                {"session_id", chat_id},
                                                {"cwd", test.home.path().string()},
                                                {"tool_name", tool},
                                                {"tool_input", std::move(input)}}}};
        if (origin) request.set("origin", *std::move(origin));
        return json::to_text(request) + "\n";
    }

    /// Asks for permission as Claude Code's hook does, and waits for the request's card.
    Stream ask_permission(const std::string& chat_id, std::string_view tool = "Bash",
                          json::Value input = json::Object{{"command", "ls"}}) {
        Stream hook = connect_and_write(permission_request(chat_id, tool, std::move(input)));
        EXPECT_TRUE(eventually([&] { return card_of(chat_id).has_value(); }));
        return hook;
    }

    /// Ends a turn of the chat, and gives the request line of its Stop hook, which then waits, as
    /// Claude Code's does, until it can be woken.
    std::string stop_hook_request(const std::string& chat_id) {
        const HookedChat chat{test.core(), test.home.path(), chat_id};
        chat.send("UserPromptSubmit", {{"prompt", "Build it"}});
        chat.send("Stop", {{"last_assistant_message", "Built."}});
        const json::Value request =
            json::Object{{"v", 1},
                         {"agent", "claude"},
                         {"mode", "wait"},
                         {"since", now_ms()},
                         {"event", json::Object{{"hook_event_name", "Stop"},
                                                {"session_id", chat_id},
                                                {"cwd", test.home.path().string()},
                                                {"last_assistant_message", "Built."}}}};
        return json::to_text(request) + "\n";
    }

    /// Whether the chat's Stop hook waits, so that a reply can wake it.
    bool holds_stop_hook(std::string_view chat_id) {
        const auto state = test.lock();
        const auto* held = lookup(state->sessions->hooks, chat_id);
        return held && held->can_wake();
    }

    Stream hold_stop_hook(const std::string& chat_id) {
        Stream hook = connect_and_write(stop_hook_request(chat_id));
        EXPECT_TRUE(eventually([&] { return holds_stop_hook(chat_id); }));
        return hook;
    }

    /// Whether something waits to be read on the hook's end, without reading it.
    static bool has_arrived(const Stream& hook) {
        pollfd ready{hook.fd(), POLLIN, 0};
        return ::poll(&ready, 1, 0) == 1;
    }

    std::optional<Card> card_of(std::string_view chat_id) {
        const auto state = test.lock();
        for (const Card& card : state->store.deck) {
            if (card.session_id == chat_id) return card;
        }
        return std::nullopt;
    }

    /// Leaves the answer held for undo.
    void hold(const Answer& answer) {
        const auto state = test.lock();
        EXPECT_TRUE(store_apply_answer(state->store, answer, wall_now()).empty());
        publish_core_change(test, state);
    }

    /// Denies the held request of `chat_id` with `note`, and waits until its hook has the answer.
    void deny_with_note(const std::string& chat_id, const Stream& hook, std::string note) {
        hold({.card_id = card_of(chat_id)->id, .action = "deny", .note = std::move(note)});
        EXPECT_TRUE(eventually([&] { return has_arrived(hook); }));
    }

    /// The notice that gives back what the user wrote to the chat's hook, once it has come.
    std::optional<std::string> given_back(const std::string& chat_id) {
        EXPECT_TRUE(eventually([&] { return card_of(chat_id).has_value(); }));
        const auto notice = card_of(chat_id);
        return notice ? notice->body : std::nullopt;
    }

    TestCore test;
};

}  // namespace pelko::test
