/*
 * Gives the JSON form of the lines that a hook program and the core exchange. A `Request` nests
 * the forms of `sessions`, and `event` stays a plain JSON value for its handler to pick apart. A
 * connection reads a `Request`, writes a `HookReply`, and may then read a `HandedOn`. The hook
 * program shares no code with this side, so a key changed here must change there too.
 */
#include "core/service/socket_lines.h"

#include "base/json/form.h"

// clang-format off
namespace pelko::sessions {

// Stands in the namespace of `Ancestor`, not beside `Request`: argument-dependent lookup through
// the tag searches the namespace of the type it carries.
json::Form json_form(json::Tag<Ancestor>) {
    return json::record("Ancestor",
        json::required("pid", &Ancestor::pid),
        json::required("comm", &Ancestor::comm));
}

json::Form json_form(json::Tag<HookEnv>) {
    return json::record("HookEnv",
        json::if_set("claudeCode", &HookEnv::claude_code),
        json::if_set("claudeAttended", &HookEnv::claude_attended),
        json::if_set("claudeUnattended", &HookEnv::claude_unattended),
        json::if_set("codexThread", &HookEnv::codex_thread),
        json::if_set("codexOtherThread", &HookEnv::codex_other_thread),
        json::if_set("codexSandbox", &HookEnv::codex_sandbox),
        json::if_set("antigravityAgent", &HookEnv::antigravity_agent),
        json::if_set("antigravityConversation", &HookEnv::antigravity_conversation));
}

json::Form json_form(json::Tag<HookOrigin>) {
    return json::record("HookOrigin",
        json::if_set("ancestors", &HookOrigin::ancestors),
        json::defaulted("env", &HookOrigin::env),
        json::if_set("codexExec", &HookOrigin::codex_exec),
        json::if_set("codexInteractive", &HookOrigin::codex_interactive),
        json::if_set("claudePrint", &HookOrigin::claude_print));
}

json::Form json_form(json::Tag<HookReply>) {
    return json::record("HookReply",
        json::defaulted("stdout", &HookReply::output),
        json::if_set("stderr", &HookReply::error_output),
        json::required("exitCode", &HookReply::exit_code));
}

}  // namespace pelko::sessions

namespace pelko::service {

json::Form json_form(json::Tag<Request>) {
    return json::record("Request",
        json::required("v", &Request::version),
        json::required("agent", &Request::agent),
        json::if_set("mode", &Request::mode),
        json::if_set("since", &Request::since_ms),
        json::if_set("again", &Request::again),
        json::if_set("build", &Request::build),
        json::defaulted("origin", &Request::origin),
        json::required("event", &Request::event));
}

json::Form json_form(json::Tag<HandedOn>) {
    return json::record("HandedOn",
        json::required("written", &HandedOn::written));
}
// clang-format on

std::optional<Request> read_request(std::string_view line) {
    constexpr std::uint32_t served_version = 1;
    auto request = json::from_text<Request>(line);
    // The version is compared once the whole line has parsed, so a line with "v":2 gives nothing
    // even when the rest of it fits. The connection answers either failure with an empty reply.
    if (!request || request->version != served_version) return std::nullopt;
    return *std::move(request);
}

std::string hook_reply_line(const sessions::HookReply& reply) {
    return json::to_text(reply);
}

// Nothing here is not a refusal: the connection counts a reply as untaken only on a readable
// `written` of false, and otherwise reads on to the end of the stream.
std::optional<HandedOn> read_handed_on(std::string_view line) {
    auto handed_on = json::from_text<HandedOn>(line);
    return handed_on ? std::optional(*handed_on) : std::nullopt;
}

}  // namespace pelko::service
