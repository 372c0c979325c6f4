#include "hook/bridge.h"

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

#include "hook/connection.h"
#include "hook/json.h"
#include "hook/processes.h"
#include "hook/text.h"

namespace pelko::hook {

namespace {

constexpr auto npos = std::string_view::npos;
constexpr std::size_t max_id_length = 64;
constexpr std::uint16_t http_ok = 200;
/// Stands in a later body for the conversation that a request's first call has started.
constexpr std::string_view cascade_placeholder = R"("{cascadeId}")";

constexpr std::string_view service_prefix = "exa.language_server_pb.LanguageServerService/";
constexpr std::string_view allowed_methods[] = {
    "StartCascade",
    "GetModelResponse",
    "SendUserCascadeMessage",
    "CancelCascadeInvocation",
    "RetrieveUserQuotaSummary",
    "GetCascadeModelConfigData",
    "HandleCascadeUserInteraction",
};

bool is_allowed(std::string_view path) {
    return path.starts_with(service_prefix) &&
           is_listed(path.substr(service_prefix.size()), allowed_methods);
}

bool is_valid_id(std::string_view id) {
    return !id.empty() && id.size() <= max_id_length &&
           lower_ascii(std::string(id))
                   .find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_") == npos;
}

std::optional<std::string_view> find_cascade_id(std::string_view body) {
    constexpr std::string_view key = R"("cascadeId")";
    const auto at = body.find(key);
    const auto value =
        at == npos ? std::nullopt : skip_to_string_value(body.substr(at + key.size()));
    if (!value || !value->contains('"')) return std::nullopt;
    const auto id = value->substr(0, value->find('"'));
    return is_valid_id(id) ? std::optional(id) : std::nullopt;
}

/// Nothing when the body needs a conversation that the first response did not name.
std::optional<std::string> with_cascade_id(std::string_view body, std::string_view first_response) {
    const auto id = find_cascade_id(first_response);
    std::string filled;
    for (auto at = body.find(cascade_placeholder); at != npos;
         at = body.find(cascade_placeholder)) {
        if (!id) return std::nullopt;
        filled.append(body.substr(0, at)).append(json_quoted(*id));
        body.remove_prefix(at + cascade_placeholder.size());
    }
    return filled.append(body);
}

struct Outcome {
    std::string first_body;
    /// The last response, or status 0 and the reason for which a call was refused.
    HttpResponse last;
};

Outcome make_calls(std::span<const std::string_view> pairs, const CallServer& call) {
    if (pairs.empty() || pairs.size() % 2 != 0) return {"", {0, "bad request"}};
    Outcome outcome;
    for (std::size_t index = 0; index < pairs.size(); index += 2) {
        const auto path = pairs[index];
        if (!is_allowed(path)) return {outcome.first_body, {0, "not allowed"}};
        const auto body = with_cascade_id(pairs[index + 1], outcome.first_body);
        if (!body) return {outcome.first_body, {0, "no conversation"}};
        outcome.last = call(path, *body);
        if (index == 0) outcome.first_body = outcome.last.body;
        if (outcome.last.status != http_ok) {
            write_fully(STDERR_FILENO, "pelko bridge: " + std::string(after_last_slash(path)) +
                                           " answered " + std::to_string(outcome.last.status) +
                                           "\n");
            break;
        }
    }
    return outcome;
}

/// Lets the application tell a bridge that was started before an update.
std::string build_stamp() {
    struct stat file {};
    if (::stat(own_program_path(), &file) != 0 || file.st_mtim.tv_sec < 0) return "";
    return format_integer(file.st_mtim.tv_sec, 16) + "." + format_integer(file.st_mtim.tv_nsec, 16);
}

/// One connection to the application, shared with the threads of its requests.
class Channel {
public:
    explicit Channel(Connection connection) : connection_(std::move(connection)) {}

    bool write_line(std::string_view line) {
        const std::scoped_lock whole_line(writing_);
        return connection_.write(line, std::nullopt);
    }
    std::optional<std::string> read_line() { return connection_.read_line(no_deadline); }
    void shut_down() { connection_.shut_down(); }

private:
    Connection connection_;
    std::mutex writing_;
};

/// A call may take half a minute, and must not hold up the requests behind it.
void answer_in_background(std::shared_ptr<Channel> channel, LanguageServer server,
                          std::string line) {
    try {
        std::thread([channel = std::move(channel), server = std::move(server),
                     line = std::move(line)] {
            const auto answer =
                handle_bridge_request(line, std::bind_front(&LanguageServer::call, &server));
            if (answer) channel->write_line(*answer);
        }).detach();
    } catch (const std::system_error& error) {
        write_fully(STDERR_FILENO, std::string("failed to spawn thread: ") + error.what() + "\n");
        std::_Exit(EXIT_FAILURE);
    }
}

void relay(Connection connection, const LanguageServer& server, std::string_view hello) {
    const auto channel = std::make_shared<Channel>(std::move(connection));
    if (!channel->write_line(hello)) return;
    while (auto line = channel->read_line())
        answer_in_background(channel, server, std::move(*line));
    channel->shut_down();
}

}  // namespace

void run_bridge(const std::string& data_dir, Parent parent) {
    const LanguageServer server{std::string(environment_text("ANTIGRAVITY_LS_ADDRESS")),
                                std::string(environment_text("ANTIGRAVITY_CSRF_TOKEN"))};
    if (server.address.empty() || server.token.empty()) return;
    const auto hello = R"({"v":1,"agent":"antigravity","mode":"bridge","build":)" +
                       json_quoted(build_stamp()) + R"(,"event":null})" + "\n";
    for (BackOff back_off; !parent.is_gone(); std::this_thread::sleep_for(back_off.next_pause())) {
        auto connection = connect_app_socket(data_dir);
        if (!connection) continue;
        const auto connected = Clock::now();
        connection->end_with(parent);
        relay(std::move(*connection), server, hello);
        back_off.connection_ended(Clock::now() - connected);
    }
}

std::optional<std::string> handle_bridge_request(std::string_view line, const CallServer& call) {
    const auto fields = split(line.substr(0, line.find_last_not_of("\r\n") + 1), '\t');
    if (!is_valid_id(fields.front())) return std::nullopt;
    const auto [first_body, last] = make_calls(std::span(fields).subspan(1), call);
    auto answer = R"({"id":)" + json_quoted(fields.front());
    answer += last.status == http_ok ? R"(,"ok":true)" : R"(,"ok":false)";
    answer += R"(,"status":)" + std::to_string(last.status);
    answer += R"(,"first":)" + json_quoted(first_body);
    answer += R"(,"last":)" + json_quoted(last.body) + "}\n";
    return answer;
}

}  // namespace pelko::hook
