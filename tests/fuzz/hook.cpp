// Everything that the hook program reads from others, against the application's own readers.

#include "base/json/value.h"
#include "base/text.h"
#include "hook/bridge.h"
#include "hook/json.h"
#include "hook/request.h"
#include "hook/text.h"
#include "tests/fuzz/fuzz.h"

namespace pelko::fuzz {
namespace {

// Compares the two readers where the application's own parser accepts the input. What it refuses
// is still run through the hook's reader, but without a comparison.
void try_reply(std::string_view input) {
    const auto reply = hook::parse_app_reply(input);
    const auto value = json::parse(input);
    if (!value) return;
    require(hook::parse_json_object(input).has_value() == value->is_object(),
            "the hook reads every well-formed object");
    if (!reply) return;
    require(reply->output == (*value)["stdout"].string_or(), "the hook reads the same output");
    // A missing or non-numeric exit code has to read as 0.
    require(reply->exit_code == (*value)["exitCode"].as_double().value_or(0),
            "the hook reads the same exit code");
}

void try_event(std::string_view input) {
    // The result is not used: the call is there to run the search on arbitrary bytes.
    hook::find_json_string_field(input, "session_id");
    const auto line =
        hook::request_line(hook::Agent::Claude, std::nullopt, "{}", hook::clean_event(input));
    // The first line break must be the last byte, so a request without one fails as well.
    require(line.find_first_of("\r\n") == line.size() - 1, "a request is one line");
    require(hook::repair_utf8(input) == text::lossy_utf8(input), "both repair UTF-8 alike");
}

void try_bridge(std::string_view input) {
    hook::parse_http_response(input);
    // Sends the request's body back unchanged, so that fuzzed text reaches the answer that must be
    // JSON. No answer is also accepted.
    const auto echo = [](std::string_view, std::string_view body) {
        return hook::HttpResponse{200, std::string(body)};
    };
    const auto answer = hook::handle_bridge_request(hook::repair_utf8(input), echo);
    require(!answer || json::parse(*answer), "an answer is JSON");
}

}  // namespace

void try_input(std::string_view input) {
    try_reply(input);
    try_event(input);
    try_bridge(input);
}

}  // namespace pelko::fuzz
