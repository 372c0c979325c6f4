// A line on the local socket, as a connection reads it: the request, and then the hook event
// handled by a core as if the hook program had sent it and were waiting for the reply.

#include "base/text.h"
#include "core/chats/chats_mode.h"
#include "core/replies/hook_events.h"
#include "core/service/socket_lines.h"
#include "core/sessions/hook_chats.h"
#include "tests/fuzz/fuzz.h"
#include "tests/support/core/test_core.h"

namespace pelko::fuzz {
namespace {

/// A core that has seen this many events starts afresh, so that a run stays quick.
constexpr size_t events_per_core = 500;

test::TestCore& core_for_next_event() {
    static std::optional<test::TestCore> test;
    static size_t events = 0;
    if (!test || ++events % events_per_core == 0) test.emplace();
    return *test;
}

void hand_to_core(service::Request request) {
    static sessions::ConnectionId connection = 0;
    auto& test = core_for_next_event();
    if (request.agent == "pelko" && request.mode == "chats") {
        const auto answer = chats::answer_chats_request(test, request.event);
        return require(json::parse(answer).has_value(), "the chat list is JSON");
    }
    // The editor's bridge is a conversation of its own, which this line only opens.
    if (request.agent == "antigravity" && request.mode == "bridge") return;

    const auto id = ++connection;
    const auto wait = request.again ? sessions::HookWait::Again : sessions::HookWait::First;
    const auto outcome = replies::handle_hook_event(
        test, {.connection = id,
               .agent = std::move(request.agent),
               .wait = request.mode == "wait" ? wait : sessions::HookWait::None,
               .since_ms = request.since_ms,
               .event = std::move(request.event),
               .origin = std::move(request.origin)});
    if (const auto* reply = std::get_if<sessions::HookReply>(&outcome)) {
        const auto line = service::hook_reply_line(*reply);
        require(line.find('\n') == std::string::npos, "a reply is one line");
        require(json::parse(line).has_value(), "a reply is JSON");
    }
    // The hook program goes away without waiting for what was held.
    sessions::release_hook_connection(test, id);
}

}  // namespace

void try_input(std::string_view input) {
    if (!text::is_valid_utf8(input)) return;
    auto request = service::read_request(input);
    if (!request) return;
    require(request->version == 1, "only the served version is read");
    hand_to_core(*std::move(request));
}

}  // namespace pelko::fuzz
