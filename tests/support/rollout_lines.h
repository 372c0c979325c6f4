#pragma once

#include <string>
#include <string_view>

#include "base/json/value.h"

/// Lines of a Codex rollout, each with its line break.
namespace pelko::test::rollout {

inline std::string record(std::string_view type, json::Object payload,
                          std::string_view at = "2025-01-02T03:04:05.000Z") {
    return json::to_text(json::Object{{"timestamp", at}, {"type", type}, {"payload", payload}}) +
           "\n";
}

inline std::string meta(std::string_view thread_id, std::string_view originator,
                        json::Value source = "cli", std::string_view cwd = "/srv/shop") {
    return record(
        "session_meta",
        {{"id", thread_id}, {"cwd", cwd}, {"originator", originator}, {"source", source}});
}

inline std::string turn_event(std::string_view kind, std::string_view turn_id = "t1") {
    return record("event_msg", {{"type", kind}, {"turn_id", turn_id}});
}

inline std::string user(std::string_view message,
                        std::string_view at = "2025-01-02T03:04:05.000Z") {
    return record("event_msg", {{"type", "user_message"}, {"message", message}}, at);
}

inline std::string agent(std::string_view message) {
    return record("event_msg", {{"type", "agent_message"}, {"message", message}});
}

inline std::string command(json::Value words) {
    return record("event_msg", {{"type", "exec_command_end"}, {"command", words}});
}

inline std::string completed(json::Object item) {
    return record("event_msg", {{"type", "item_completed"}, {"item", item}});
}

inline std::string call(std::string_view name, std::string_view id, std::string_view arguments) {
    return record(
        "response_item",
        {{"type", "function_call"}, {"name", name}, {"call_id", id}, {"arguments", arguments}});
}

/// A message in Codex's model's history.
inline std::string history(std::string_view role, std::string_view text,
                           std::string_view at = "2025-01-02T03:04:05.000Z") {
    const json::Array content{json::Object{{"type", "input_text"}, {"text", text}}};
    return record("response_item", {{"type", "message"}, {"role", role}, {"content", content}}, at);
}

/// The context that a hook gave Codex's model, as Codex keeps it.
inline std::string hook_context(std::string_view text,
                                std::string_view at = "2025-01-02T03:04:05.000Z") {
    return history("developer", text, at);
}

/// The user's message as Codex writes it down: into its model's history, then as the event that
/// tells of it.
inline std::string user_written(std::string_view text,
                                std::string_view at = "2025-01-02T03:04:05.000Z") {
    return history("user", text, at) + user(text, at);
}

inline std::string call_output(std::string_view id, std::string_view output) {
    return record("response_item",
                  {{"type", "function_call_output"}, {"call_id", id}, {"output", output}});
}

/// A form of the desktop application, asked and accepted.
inline std::string asked(std::string_view id, std::string_view questions) {
    return call("request_user_input_async", id, fmt::format(R"({{"questions":{}}})", questions)) +
           call_output(id, R"({"accepted":true})");
}

/// The text of the user message that answers one of its questions.
inline std::string answer(std::string_view id, json::Value index, std::string_view question,
                          std::string_view given) {
    const json::Object reply{
        {"questionItemId", json::to_text(json::Array{"request_user_input_async", id, index})},
        {"question", question},
        {"answer", given}};
    return fmt::format("<send_user_message_question_reply>{}</send_user_message_question_reply>",
                       json::to_text(reply));
}

}  // namespace pelko::test::rollout
