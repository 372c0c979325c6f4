/*
 * Checks two steps in the life of a tool request: turning the user's answer into a permission
 * decision, and keeping a hook's tool input in shortened form. A shortened request must still
 * recognise the call it came from, so the second test compares it with the full input, with its
 * own shortened input and with inputs that differ slightly.
 */
#include "core/sessions/tool_request.h"

#include <gtest/gtest.h>

#include "base/json/codec.h"

namespace pelko::sessions {
namespace {

TEST(PermissionDecision, OnlyTheAllowingActionsLetTheToolRun) {
    const Card card{.kind = CardKind::Permission};
    const auto bash = [] {
        return ToolRequest{.tool_name = "Bash", .input = json::Object{{"command", "ls"}}};
    };
    // The rule repeats the tool and command of the request above. Between "always" and "session"
    // only the destination differs.
    const auto rule = [](std::string_view destination) {
        return json::Array{json::Object{
            {"type", "addRules"},
            {"rules", json::Array{json::Object{{"toolName", "Bash"}, {"ruleContent", "ls"}}}},
            {"behavior", "allow"},
            {"destination", destination}}};
    };
    // A note of blanks counts as no note and gets the standard message, while " not there " is
    // trimmed. An action that is unknown here or empty must end in NoDecision, not in Allow.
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
        // Each case gets a request of its own, so nothing done to it while deciding can reach the
        // next case.
        auto request = bash();
        EXPECT_EQ(decide_request(request, card, answer), decision) << answer.action;
    }
}

// The answers to these give the input back, or a rule made of the command.
TEST(ShortenedInput, KeepsWhatAnAnswerGivesBackAndFingerprintsTheRestOfItsLongTexts) {
    const auto shortened = [](std::string_view tool, const json::Value& input) {
        const json::Value event =
            json::Object{{"session_id", "chat"}, {"tool_name", tool}, {"tool_input", input}};
        return *hook_tool_request(event, InputKept::Shortened);
    };
    const std::string long_text(100'000, 'x');
    for (const std::string_view tool : {"AskUserQuestion", "ExitPlanMode", "Bash"}) {
        const auto request = shortened(tool, json::Object{{"command", long_text}});
        EXPECT_EQ(request.input["command"], long_text) << tool;
        EXPECT_FALSE(request.input_shortened) << tool;
    }

    const json::Value input = json::Object{
        {"edits", json::Array{json::Object{{"old_string", long_text}, {"new_string", "y"}}}},
        {"file_path", "a.txt"},
        {"count", 2}};
    // Without InputKept::Shortened the same event keeps its input whole, long text included.
    EXPECT_EQ(
        hook_tool_request(
            json::Object{{"session_id", "chat"}, {"tool_name", "MultiEdit"}, {"tool_input", input}})
            ->input,
        input);
    const auto request = shortened("MultiEdit", input);
    EXPECT_TRUE(request.input_shortened);
    EXPECT_LT(json::to_text(request.input).size(), 200u);
    EXPECT_EQ(request.input["file_path"], "a.txt");
    EXPECT_EQ(request.input["edits"][0]["new_string"], "y");

    // Both the full input and the already shortened one must match, since a later comparison may
    // start from either.
    EXPECT_TRUE(request.is_call_of("MultiEdit", input));
    EXPECT_TRUE(request.is_call_of("MultiEdit", request.input));
    EXPECT_FALSE(request.is_call_of("Edit", input));
    auto changed = input;
    // One more x at the end of 100,000 leaves the beginning identical, so comparing only a leading
    // part would miss the change.
    changed.ensure_object().ensure_array("edits")[0].set("old_string", long_text + "x");
    EXPECT_FALSE(request.is_call_of("MultiEdit", changed));
    changed = input;
    // Short values are compared as well: a count of 3 instead of 2 makes it another call.
    changed.set("count", 3);
    EXPECT_FALSE(request.is_call_of("MultiEdit", changed));
}

}  // namespace
}  // namespace pelko::sessions
