#include "core/sessions/tool_request.h"

#include <gtest/gtest.h>

namespace pelko::sessions {
namespace {

TEST(PermissionDecision, OnlyTheAllowingActionsLetTheToolRun) {
    const Card card{.kind = CardKind::Permission};
    const auto bash = [] {
        return ToolRequest{.tool_name = "Bash", .input = json::Object{{"command", "ls"}}};
    };
    const auto rule = [](std::string_view destination) {
        return json::Array{json::Object{
            {"type", "addRules"},
            {"rules", json::Array{json::Object{{"toolName", "Bash"}, {"ruleContent", "ls"}}}},
            {"behavior", "allow"},
            {"destination", destination}}};
    };
    const std::pair<Answer, std::optional<PermissionDecision>> cases[] = {
        {{.action = "primary"}, Allow{}},
        {{.action = "approve_edits"}, Allow{}},
        {{.action = "always"}, Allow{.updated_permissions = rule("localSettings")}},
        {{.action = "session"}, Allow{.updated_permissions = rule("session")}},
        {{.action = "deny", .note = "  "}, Deny{.message = "The user denied this."}},
        {{.action = "deny", .note = " not there "}, Deny{.message = "not there"}},
        {{.action = "stop"}, Deny{.message = "The user stopped the agent.", .interrupt = true}},
        {{.action = "later"}, NoDecision{}},
        {{.action = ""}, NoDecision{}},
    };
    for (const auto& [answer, decision] : cases) {
        auto request = bash();
        EXPECT_EQ(decide_request(request, card, answer), decision) << answer.action;
    }
}

}  // namespace
}  // namespace pelko::sessions
