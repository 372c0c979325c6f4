#pragma once

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>

#include "base/json/codec.h"
#include "base/text.h"
#include "tests/support/eventually.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::codex {

inline json::Value parsed(std::string_view text) {
    return test::must(json::parse(text));
}

/// Stands in for the next app-server that is started from "bin/codex", and does only what the test
/// says: it never ends by itself, not even when its input closes.
class FakeAppServer {
public:
    explicit FakeAppServer(const test::Scratch& home)
        : folder_(test::must(files::TemporaryFolder::create("server-", home.path()))) {
        mkfifo(file("output").c_str(), 0600);
        output_ = test::must(files::open(file("output"), O_RDWR));
        home.write_script("bin/codex", fmt::format(R"(cd {} && exec 3<&0 4<output
            test -e lingers && trap '' TERM
            echo "$PELKO_INTERNAL $*" > command
            {{ cat <&3 > input; touch input-closed; }} > /dev/null 2>&1 &
            cat <&4; cat errors >&2; exit $(cat code))",
                                                   text::shell_quoted(folder_.path().native())));
    }

    /// From its start on, it outlives the request to end, until it is killed.
    void linger() const { test::must(files::write(file("lingers"), "")); }

    std::string command() const { return read("command"); }
    bool has_input_closed() const { return files::exists(file("input-closed")); }

    /// Waits for Pelko's next line, and gives it as it was written.
    std::string receive_text() {
        std::string input;
        if (!test::eventually(
                [&] { return (input = read("input").substr(consumed_)).contains('\n'); })) {
            throw std::runtime_error("Pelko sent nothing more");
        }
        input.resize(input.find('\n'));
        consumed_ += input.size() + 1;
        return input;
    }
    json::Value receive() { return parsed(receive_text()); }

    /// The same, for a line that must have this method.
    json::Value expect(std::string_view method) {
        auto message = receive();
        if (message["method"].as_string() != method) {
            throw std::runtime_error(
                fmt::format("expected {}, got {}", method, json::to_text(message)));
        }
        return message;
    }

    void send(const json::Object& message) {
        test::must(files::write_all(output_, json::to_text(json::Value(message)) + '\n'));
    }
    void answer(const json::Value& request, std::string_view result = "{}") {
        send({{"id", request["id"]}, {"result", parsed(result)}});
    }
    void refuse(const json::Value& request, std::string_view why) {
        send({{"id", request["id"]}, {"error", json::Object{{"message", why}}}});
    }
    /// These name the thread "T" and the running turn, unless the parameters name others.
    void notify(std::string_view method, std::string_view params) {
        send({{"method", method}, {"params", in_turn(params)}});
    }
    void ask(int id, std::string_view method, std::string_view params) {
        send({{"id", id}, {"method", method}, {"params", in_turn(params)}});
    }

    /// Returns once Pelko has acted on everything that was sent before, and fails if it has sent a
    /// line that the test did not expect.
    void settle() {
        ask(-1, "unknown/method", "{}");
        EXPECT_EQ(json::to_text(receive()), R"({"jsonrpc":"2.0","id":-1,"error":{"code":-32601,)"
                                            R"("message":"Pelko does not handle this request"}})");
    }

    /// Gets as far as Pelko's request to open the thread, which it gives.
    json::Value greet() {
        answer(expect("initialize"));
        expect("initialized");
        return receive();
    }
    /// Answers that, with the thread's rollout at `rollout`, and gives the request for the first
    /// turn.
    json::Value open_thread(const json::Value& request,
                            std::string_view rollout = "/rollouts/T.jsonl") {
        answer(
            request,
            json::to_text(json::Object{{"thread", json::Object{{"id", "T"}, {"path", rollout}}}}));
        auto turn = expect("turn/start");
        expect("skills/list");
        return turn;
    }
    /// Begins the turn, and gives its text.
    std::string begin_turn(const json::Value& request) {
        turn_id_ += "t";
        const auto turn = fmt::format(R"({{"turn":{{"id":"{}"}}}})", turn_id_);
        answer(request, turn);
        notify("turn/started", turn);
        return std::string(request["params"]["input"][0]["text"].string_or());
    }
    /// The turn's next step puts `text`, which it was steered with, before the model.
    void take_up(std::string_view text) {
        json::Object item{{"type", "userMessage"}};
        item.ensure_array("content").push_back(json::Object{{"type", "text"}, {"text", text}});
        notify("item/completed", json::to_text(json::Value(json::Object{{"item", item}})));
    }
    void end_turn(std::string_view status, std::string_view said = "",
                  json::Value error = nullptr) {
        json::Object turn{{"id", turn_id_}, {"status", status}, {"error", error}};
        turn.ensure_array("items").push_back(
            json::Object{{"type", "agentMessage"}, {"text", said}});
        notify("turn/completed", json::to_text(json::Value(json::Object{{"turn", turn}})));
    }

    void exit(int code, std::string_view errors = "") {
        test::must(files::write(file("code"), std::to_string(code)));
        test::must(files::write(file("errors"), errors));
        output_ = {};
    }

private:
    Path file(std::string_view name) const { return folder_.path() / name; }
    std::string read(std::string_view name) const { return files::read(file(name)).value_or(""); }

    json::Value in_turn(std::string_view params) const {
        json::Object all{{"threadId", "T"}, {"turnId", turn_id_}};
        const auto given = parsed(params);
        for (const auto& [name, value] : given.members()) all.set(name, value);
        return all;
    }

    files::TemporaryFolder folder_;
    Descriptor output_;
    size_t consumed_ = 0;
    std::string turn_id_;
};

}  // namespace pelko::codex
