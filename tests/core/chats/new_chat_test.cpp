/*
 * Checks which requests for a new chat are turned down, and what the open parts of the others
 * become. One test sends whole requests through core_new_agent and compares the words of each
 * refusal; the other calls the checks of the choice and of the folder directly and compares what
 * they settle on. Both first set up the config of a fresh TestCore, on which the expected results
 * rest.
 */
#include "core/chats/new_chat.h"

#include <gmock/gmock.h>

#include "tests/support/core/test_core.h"
#include "tests/support/results.h"

namespace pelko::chats {
namespace {

using agents::Choice;
using enum AgentKind;
using test::error_of;
using test::must;

TEST(NewChat, RefusesWhatIsNotOnOffer) {
    test::TestCore test;
    test.config.agents = {Claude, Codex};
    // A request that names no agent is for Claude. The last one asks for nothing wrong and so gets
    // as far as the missing program; the Claude ones before it must get their own errors although
    // that program is missing for them too.
    const std::pair<NewChat, std::string> cases[] = {
        {{.agent = Antigravity},
         "Antigravity is disabled on this computer. Run 'pelko --host-cli setup' to enable it."},
        {{.choice = {.model = "claude-opus-5"}}, "Claude Code does not offer that model."},
        {{.choice = {.effort = Effort::Ultra}},
         "Claude Code does not offer that effort for this model."},
        {{.choice = {.permission = "dontAsk"}}, "Claude Code does not offer that permission mode."},
        {{.agent = Codex, .choice = {.model = "opus"}}, "Codex does not offer that model."},
        {{.agent = Codex, .choice = {.effort = Effort::Ultra}},
         "Codex does not offer that effort for this model."},
        {{.agent = Codex, .choice = {.permission = "plan"}},
         "Codex does not offer that permission mode."},
        {{.folder = "~/missing"}, (test.home / "missing").string() + " is not a folder"},
        {{.agent = Claude}, "Claude Code is not installed on this machine."},
    };
    for (const auto& [request, error] : cases)
        EXPECT_EQ(error_of(core_new_agent(test, request)), error);
    // A refused request leaves neither a session nor a live chat behind.
    const auto state = test.lock();
    EXPECT_TRUE(state->store.sessions.empty() && state->chats.live_items.empty());
}

TEST(NewChat, FillsInWhatTheUserLeftOpen) {
    test::TestCore test;
    test.config.model = " configured ";
    test.config.permission_mode = "plan";
    test.config.project = test.home.make_folder("project");
    test.config.claude_env->emplace("ANTHROPIC_BASE_URL", "http://127.0.0.1:1");
    test.lock()->routine_list.push_back({.agent = Claude, .model = "of-a-routine"});

    // " default " is trimmed and then means no model at all, not the configured one, which only a
    // choice without a model gets. Where the request names a model itself, an effort left open
    // stays open instead of becoming High.
    const std::pair<Choice, Choice> cases[] = {
        {{}, {"configured", Effort::High, "plan"}},
        {{" default ", Effort::Low, " auto "}, {{}, Effort::Low, "auto"}},
        {{"claude-haiku-4-5"}, {"claude-haiku-4-5", {}, "plan"}},
        {{"of-a-routine"}, {"of-a-routine", {}, "plan"}},
    };
    for (const auto& [given, checked] : cases)
        EXPECT_EQ(must(check_new_chat_choice(test, Claude, given)), checked);
    // An endpoint of one's own takes the models that Pelko knows by name, not any such id.
    EXPECT_EQ(error_of(check_new_chat_choice(test, Claude, {"claude-opus-4-1"})),
              "Claude Code does not offer that model.");
    EXPECT_EQ(must(check_new_chat_choice(test, Codex, {"default"})).model, std::nullopt);
    EXPECT_EQ(must(resolve_new_chat_folder(test.config, " ")), test.config.project);
}

}  // namespace
}  // namespace pelko::chats
