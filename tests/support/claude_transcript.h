#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "base/json/value.h"

namespace pelko::test {

/// Writes the lines of a Claude Code transcript. They are called "u1", "u2" and so on, and each is
/// the child of the one before unless `branch_from` says otherwise.
class ClaudeTranscript {
public:
    explicit ClaudeTranscript(std::string cwd = "/srv/app") : cwd_(std::move(cwd)) {}

    ClaudeTranscript& prompt(std::string_view text) { return message("user", json::quoted(text)); }
    ClaudeTranscript& reply(std::string_view text) {
        return message("assistant",
                       fmt::format(R"([{{"type":"text","text":{}}}])", json::quoted(text)));
    }
    ClaudeTranscript& call(std::string_view id, std::string_view tool, std::string_view input) {
        return message("assistant",
                       fmt::format(R"([{{"type":"tool_use","id":"{}","name":"{}","input":{}}}])",
                                   id, tool, input));
    }
    ClaudeTranscript& result(std::string_view id, std::string_view text = "ok",
                             std::string_view outcome = "{}") {
        return message("user",
                       fmt::format(R"([{{"type":"tool_result","tool_use_id":"{}","content":{}}}])",
                                   id, json::quoted(text)),
                       fmt::format(R"(,"toolUseResult":{})", outcome));
    }
    /// `content` is JSON, and `members` further ones with a leading comma.
    ClaudeTranscript& message(std::string_view type, std::string_view content,
                              std::string_view members = "") {
        const auto uuid = fmt::format("u{}", ++count_);
        const auto parent = std::exchange(parent_, json::quoted(uuid));
        return line(fmt::format(R"({{"parentUuid":{},"type":"{}","uuid":"{}","timestamp":"{}",)"
                                R"("cwd":{},"message":{{"content":{}}}{}}})",
                                parent, type, uuid, time_, json::quoted(cwd_), content, members));
    }
    ClaudeTranscript& line(std::string_view text) {
        text_.append(text).append("\n");
        return *this;
    }

    ClaudeTranscript& branch_from(std::string_view uuid) {
        parent_ = json::quoted(uuid);
        return *this;
    }
    /// The time of the lines that follow.
    ClaudeTranscript& at(std::string time) {
        time_ = std::move(time);
        return *this;
    }

    /// The lines written since the last call.
    std::string take() { return std::exchange(text_, {}); }

private:
    std::string cwd_;
    std::string time_ = "2025-01-01T10:00:00.000Z";
    std::string parent_ = "null";
    std::string text_;
    int count_ = 0;
};

}  // namespace pelko::test
