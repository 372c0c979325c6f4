#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include "base/local_socket.h"
#include "base/process.h"
#include "base/runtime.h"
#include "tests/support/locations.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::test {

/// Runs the real hook program, and plays the application at the other end of its socket.
class HookFixture : public testing::Test {
protected:
    struct Request {
        Stream connection;
        std::string line;
    };

    /// Nothing that a test waits for takes this long.
    template <class Work>
    static auto soon(Work work) {
        return with_timeout(30s, work).value();
    }

    void start_application() {
        listener_ = must(LocalListener::bind(home.make_folder(".pelko") / "pelko.sock"));
    }

    /// The next hook's connection, of which nothing has been read yet.
    Stream next_connection() {
        return must(soon([&] { return listener_->accept(); }));
    }

    Request next_request() {
        auto connection = next_connection();
        auto line = next_line(connection);
        return {std::move(connection), std::move(line)};
    }

    /// Whether a hook has connected and not been accepted yet.
    bool has_unaccepted_request() const {
        pollfd waiting{listener_->fd(), POLLIN, 0};
        return ::poll(&waiting, 1, 0) > 0;
    }

    static std::string next_line(Stream& stream) {
        return must(soon([&] { return stream.read_line(); })).value_or("(closed)");
    }

    Command hook_command(std::vector<std::string> arguments, Environment variables = {}) const {
        variables.emplace("HOME", home.path());
        return {.program = built_program("pelko-hook"),
                .arguments = std::move(arguments),
                .environment = std::move(variables),
                .clear_environment = true,
                .input = Stdio::Pipe,
                .output = Stdio::Pipe,
                .errors = Stdio::Pipe};
    }

    /// The command as the child of a shell, which a test can kill to leave the hook an orphan.
    static Command under_shell(Command command) {
        command.arguments.insert(command.arguments.begin(),
                                 {"-c", R"("$0" "$@"; :)", command.program});
        command.program = "/bin/sh";
        return command;
    }

    static Child start(const Command& command, std::string_view event = "") {
        auto child = must(Child::spawn(command));
        std::ignore = child.input.write(event);  // A hook with nothing to do does not read it.
        child.input.close();
        return child;
    }

    /// Waits for the hook's end: "output|errors|exit code".
    static std::string outcome_of(Child& hook) {
        return soon([&] {
            const auto output = must(hook.output.read_all());
            const auto errors = must(hook.errors.read_all());
            return fmt::format("{}|{}|{}", output, errors, hook.wait().code.value_or(-1));
        });
    }

    static constexpr std::string_view silence = "||0";
    Scratch home;

private:
    std::optional<LocalListener> listener_;
};

}  // namespace pelko::test
