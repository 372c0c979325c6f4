#include "hook/request.h"

#include "hook/json.h"
#include "hook/origin.h"
#include "hook/output.h"
#include "hook/text.h"

namespace pelko::hook {

namespace {

/// A reader, the application or the agent, that takes nothing for this long is given up on.
constexpr auto write_patience = 2s;
constexpr auto reply_patience = 1s;
constexpr int max_exit_code = 255;

/// What the hook tells the application once it has handed a reply on: whether the agent was given
/// all of it.
std::string_view handed_on_line(bool written) {
    return written ? "{\"written\":true}\n" : "{\"written\":false}\n";
}

bool read_text(const JsonMember& member, std::string& text) {
    const auto* given = std::get_if<std::string>(&member.value);
    text = given ? *given : "";
    return given || std::holds_alternative<std::nullptr_t>(member.value);
}

bool read_exit_code(const JsonMember& member, int& exit_code) {
    const auto* given = std::get_if<double>(&member.value);
    if (!given || *given < 0 || *given > max_exit_code) return false;
    exit_code = static_cast<int>(*given);
    return exit_code == *given;
}

}  // namespace

std::string clean_event(std::string_view event) {
    std::string text(trim(repair_lone_surrogates(repair_utf8(event))));
    // In JSON a raw line break is only ever white space, and here it would end the request.
    std::ranges::replace_if(
        text, [](char byte) { return byte == '\n' || byte == '\r'; }, ' ');
    return text.empty() ? "null" : text;
}

std::string request_line(Agent agent, std::optional<WaitPart> wait, std::string_view origin,
                         std::string_view event) {
    auto line = R"({"v":1,"agent":)" + json_quoted(agent_word(agent));
    if (wait) line += R"(,"mode":"wait","since":)" + std::to_string(wait->since_unix_ms);
    if (wait && wait->again) line += R"(,"again":true)";
    line.append(R"(,"origin":)").append(origin);
    line.append(R"(,"event":)").append(event).append("}\n");
    return line;
}

std::optional<AppReply> parse_app_reply(std::string_view line) {
    const auto members = parse_json_object(trim(line));
    if (!members) return std::nullopt;
    AppReply reply;
    for (const auto& member : *members) {
        if (member.name == "stdout" && !read_text(member, reply.output)) return std::nullopt;
        if (member.name == "stderr" && !read_text(member, reply.errors)) return std::nullopt;
        if (member.name == "exitCode" && !read_exit_code(member, reply.exit_code))
            return std::nullopt;
    }
    return reply;
}

std::optional<AppReply> send_event_and_read_reply(Connection& connection, std::string_view line,
                                                  std::optional<Clock::duration> patience) {
    if (line.size() > app_request_limit + 1) {
        connection.shut_down();
        return AppReply{};
    }
    if (!connection.write(line, write_patience)) return std::nullopt;
    const auto answer = connection.read_line(patience ? Clock::now() + *patience : no_deadline);
    if (!answer) return std::nullopt;
    return parse_app_reply(*answer).value_or(AppReply{});
}

int hand_on(const AppReply& reply, Connection& connection) {
    // Each is tried whatever became of the other: the agent gets whatever gets through.
    const bool output_written = write_within(STDOUT_FILENO, reply.output, write_patience);
    const bool errors_written = write_within(STDERR_FILENO, reply.errors, write_patience);
    (void)connection.write(handed_on_line(output_written && errors_written), write_patience);
    return reply.exit_code;
}

int forward_event(Agent agent, const std::string& data_dir, std::string_view event, Parent parent) {
    auto connection = connect_app_socket(data_dir);
    if (!connection) return 0;
    std::optional<Clock::duration> patience = reply_patience;
    if (find_json_string_field(event, "hook_event_name") == "PermissionRequest") {
        patience.reset();
        connection->end_with(parent);
    }
    const auto line = request_line(agent, std::nullopt, build_origin(agent, event), event);
    const auto reply = send_event_and_read_reply(*connection, line, patience);
    return reply ? hand_on(*reply, *connection) : 0;
}

}  // namespace pelko::hook
