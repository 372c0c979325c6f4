/*
 * Checks the setup road from its first card to the end: answers start runs that connect agents or
 * set the login item, and the outcome is gathered in the setup state. Trouble is summed up in a
 * `setup-result` card once the other cards are gone; without trouble setup simply finishes. The
 * first two tests check the wording alone. The others go through `SetupRoad`, which answers cards
 * on a frozen clock and waits for the runs, as these end in their own time.
 */
#include "core/setup/run.h"

#include <gmock/gmock.h>

#include "base/files.h"
#include "core/agent_files/codex/hook_installation.h"
#include "core/agent_files/hooks/claude_hooks.h"
#include "core/replies/answers.h"
#include "core/setup/cards.h"
#include "core/setup/connect.h"
#include "platform/login_item.h"
#include "tests/support/core/test_core.h"
#include "tests/support/eventually.h"
#include "tests/support/test_clock.h"

namespace pelko::setup {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

TEST(SetupRun, TheResultCardSaysWhatWasConnectedAndWhatWentWrong) {
    const Problem toml{AgentKind::Codex, setup_error_text(AgentKind::Codex,
                                                          "config.toml does not parse, so Pelko "
                                                          "left it alone: line 1")};
    const Problem missing{
        AgentKind::Antigravity,
        setup_error_text(AgentKind::Antigravity, "Antigravity is not set up on this computer.")};
    const Problem claude{AgentKind::Claude, "c"};
    struct Case {
        State setup;
        std::string title;
        std::string body;
    };
    // The cases cover success with trouble, failure alone and the login item. Three failed agents
    // become `your agents` in the title. The login item's trouble counts as an issue too: one
    // failed agent and `o` make `2 issues`. `open_at_login` chooses between `turn on` and `turn
    // off`. The body gives what was connected, then the agents' problems in order, then the login
    // item's.
    const Case cases[] = {
        {{.connected = {AgentKind::Claude}, .problems = {toml}},
         "Connected Claude Code, with one issue",
         "Connected Claude Code.\nCodex's config.toml is not valid TOML, so Pelko left it alone."},
        {{.problems = {missing}},
         "Could not connect Antigravity",
         "Antigravity is not set up on this computer yet."},
        {{.problems = {claude, toml, missing}, .open_at_login_problem = "o"},
         "Could not connect your agents or turn off Open at login",
         "c\n" + toml.text + "\n" + missing.text + "\no"},
        {{.connected = {AgentKind::Claude, AgentKind::Codex, AgentKind::Antigravity},
          .problems = {claude},
          .open_at_login = true,
          .open_at_login_problem = "o"},
         "Connected Claude Code, Codex and Antigravity, with 2 issues",
         "Connected Claude Code, Codex and Antigravity.\nc\no"},
        {{.open_at_login = true, .open_at_login_problem = "o"},
         "Could not turn on Open at login",
         "o"},
    };
    for (const auto& [setup, title, body] : cases) {
        const Card card = setup_result_text(setup, wall_now());
        EXPECT_EQ(card.id, "setup-result");
        EXPECT_EQ(card.title, title);
        EXPECT_EQ(card.body, body);
        EXPECT_EQ(card.pelko_note, "You can try again in Settings.");
    }
}

TEST(SetupRun, ErrorsReadInTheUsersWords) {
    // Each case holds the agent, the raw error and the text for the user. Known errors are
    // recognised by their wording, and the file path in them is dropped. An unknown one is quoted
    // in brackets without its outer spaces and final dots, so `  Something odd happened.. `
    // becomes `(Something odd happened)`. Two different errors about a foreign plugin folder lead
    // to the same sentence.
    const std::tuple<AgentKind, std::string_view, std::string_view> cases[] = {
        {AgentKind::Claude, "/h/settings.json is not valid JSON (x); Pelko left it alone",
         "Claude Code's settings file is not valid JSON, so Pelko left it alone."},
        {AgentKind::Claude, "could not replace /h/settings.json: No space left on device",
         "Could not update Claude Code's settings file."},
        {AgentKind::Codex, "hooks.json: `hooks` is not an object",
         "Codex's hooks file has an unexpected format, so Pelko left it alone."},
        {AgentKind::Codex, "  Something odd happened.. ",
         "Could not connect Codex (Something odd happened)."},
        {AgentKind::Antigravity,
         "/g/config/plugins/pelko already exists and Pelko did not make it; leaving it alone",
         "Antigravity already has a Pelko plugin folder that Pelko did not create, so it left it "
         "alone."},
        {AgentKind::Antigravity, "/g/config/plugins/pelko/x exists and is not Pelko's",
         "Antigravity already has a Pelko plugin folder that Pelko did not create, so it left it "
         "alone."},
    };
    for (const auto& [agent, error, text] : cases) EXPECT_EQ(setup_error_text(agent, error), text);
}

// Fixture for walking through the setup cards. `clock` comes before `test`, so that the core is
// built in frozen time and undo windows end only when `answer` moves the clock on.
class SetupRoad : public testing::Test {
protected:
    SetupRoad() { test.home.make_folder(test.config.claude_home); }

    void answer(std::string card_id, std::vector<std::string> option_ids = {},
                std::string action = "primary") {
        replies::core_answer(test, {.card_id = std::move(card_id),
                                    .action = std::move(action),
                                    .option_ids = std::move(option_ids)});
        // The answer goes through once its undo window is over.
        clock.advance(test.config.undo_window + 1s);
        replies::core_tick(test);
    }

    // Waits until no run is in flight, and gives false if that takes too long. Call it after
    // `answer`: before a run has started the count is zero as well, and the wait would end at
    // once.
    bool runs_ended() {
        return test::eventually([&] { return test.lock()->setup->runs_in_flight == 0; });
    }

    // Gives a copy of the first card's id, so it outlives the lock. The deck must not be empty, as
    // `at(0)` throws then.
    std::string top_card() { return test.lock()->store.deck.at(0).id; }

    test::TestClock clock{test::TestClock::Pace::Frozen};
    test::TestCore test;
};

TEST_F(SetupRoad, WhatCouldNotBeDoneIsSummedUpOnceTheLastCardIsGone) {
    // Settings that are not JSON make Claude fail while Codex can still be connected, which gives
    // the mixed result checked below.
    test.home.write(test.config.claude_settings, "{");
    setup_card(test, Destination::Computer, false);

    // `grok` is no agent that can be connected. It is passed over and does not show up as an issue
    // in the result.
    answer("setup-connect", {"claude", "codex", "grok"});
    ASSERT_TRUE(runs_ended());
    EXPECT_TRUE(codex_files::codex_hooks_connected(test.config.codex_home));
    answer("setup-claude-summaries");
    answer("setup-notify");
    answer("setup-close", {"edgeTab"});
    ASSERT_TRUE(runs_ended());
    // The result card still waits for an answer, so setup is not done yet, although the last of
    // the ordinary cards is gone.
    EXPECT_FALSE(test.lock()->store.settings.setup_done);

    const Card result = test.lock()->store.deck.at(0);
    EXPECT_EQ(result.title, "Connected Codex, with one issue");
    EXPECT_EQ(result.body,
              "Connected Codex.\nClaude Code's settings file is not valid JSON, so Pelko left it "
              "alone.");
    answer("setup-result");
    EXPECT_TRUE(test.lock()->store.settings.setup_done);
}

TEST_F(SetupRoad, AHookProgramThatTheSettingsCannotNameIsAProblem) {
    test.home.write(test.config.claude_settings, "{}");
    test.config.hook_bin = test.home / "p\xFFlko-hook";
    setup_card(test, Destination::Computer, false);

    answer("setup-connect", {"claude"});
    ASSERT_TRUE(runs_ended());
    EXPECT_EQ(test.home.read(test.config.claude_settings), "{}");
    // The list is copied under the lock, so it can be checked afterwards without holding it.
    const auto problems = test.lock()->setup->problems;
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_THAT(problems[0].text, HasSubstr("a path that is not all UTF-8"));
    // An agent that was refused must be listed as a problem only, never as connected too.
    EXPECT_TRUE(test.lock()->setup->connected.empty());
}

TEST_F(SetupRoad, AllWentWellWhenSetUpIsDoneWithoutAResultCard) {
    setup_card(test, Destination::Computer, false);
    answer("setup-connect", {"claude"});
    answer("setup-claude-summaries");
    answer("setup-notify");
    ASSERT_TRUE(runs_ended());
    // All runs have ended, but `setup-close` is still open, and setup may not finish before it is
    // answered.
    EXPECT_FALSE(test.lock()->store.settings.setup_done);
    answer("setup-close", {"launchAtLogin"});
    // The answer starts a run for the login item, and setup is done only when that has succeeded,
    // so the flag is polled instead of read at once.
    ASSERT_TRUE(test::eventually([&] { return test.lock()->store.settings.setup_done; }));

    // One lock covers the checks below, so they all see the same state.
    const auto state = test.lock();
    EXPECT_TRUE(state->store.deck.empty());
    EXPECT_TRUE(state->store.settings.launch_at_login);
    // Only `launchAtLogin` was chosen on the last card, so the option left out is switched off.
    EXPECT_FALSE(state->store.settings.edge_tab);
    EXPECT_TRUE(files::is_file(platform::login_item_file(test.config.login_dir)));
}

TEST_F(SetupRoad, PuttingOffTheLastCardsFinishesSetUpAsWell) {
    setup_card(test, Destination::Both, false);
    // Claude is connected first and the remaining cards are skipped until the deck is empty. A
    // skip must finish setup just as an answer does, and must not undo the connection already
    // made.
    answer("setup-connect", {"claude"});
    ASSERT_TRUE(runs_ended());
    while (!test.lock()->store.deck.empty()) answer(top_card(), {}, "skip");
    EXPECT_TRUE(test.lock()->store.settings.setup_done);
    EXPECT_TRUE(
        hook_files::agent_hooks_present(test.config.claude_settings, hook_program(test.config)));
}

TEST_F(SetupRoad, ACardForOneAgentConnectsThatAgentAlone) {
    // The cards are put into the deck directly, to try ids that the usual road would not offer.
    // The end of `setup-agent-codex` names the agent to connect.
    for (const auto* id : {"setup-agent-codex", "setup-agent-nobody", "setup-connect"})
        test.lock()->store.deck.push_back(setup_style_card(id, wall_now(), "t", "b", "p"));
    answer("setup-agent-codex");
    ASSERT_TRUE(runs_ended());
    EXPECT_THAT(test.lock()->setup->connected, ElementsAre(AgentKind::Codex));

    // Neither an unknown agent in the id nor an unknown option may start a run. The count is
    // therefore read without waiting, and the connected list still holds Codex from before.
    answer("setup-agent-nobody");
    answer("setup-connect", {"grok"});
    EXPECT_EQ(test.lock()->setup->runs_in_flight, 0);
    EXPECT_THAT(test.lock()->setup->connected, ElementsAre(AgentKind::Codex));
    EXPECT_FALSE(
        hook_files::agent_hooks_present(test.config.claude_settings, hook_program(test.config)));
}

TEST_F(SetupRoad, TheLoginItemsProblemIsToldInTheResult) {
    // The login folder lies beneath a plain file, so it cannot be created and the login item is
    // bound to fail.
    test.config.login_dir = test.home.write("file", "") / "autostart";
    setup_card(test, Destination::Computer, false);
    while (top_card() != "setup-close") answer(top_card());
    // The cards before this one were answered with no options, so no agent was chosen and the
    // result speaks of the login item alone.
    answer("setup-close", {"launchAtLogin"});
    ASSERT_TRUE(runs_ended());
    const Card result = test.lock()->store.deck.at(0);
    EXPECT_EQ(result.title, "Could not turn on Open at login");
    EXPECT_EQ(result.body,
              "Open at login could not be turned on because the login folder could not be "
              "written.");
    // The setting stays off when the item could not be written, so it does not claim a start at
    // login that will not happen.
    EXPECT_FALSE(test.lock()->store.settings.launch_at_login);
}

}  // namespace
}  // namespace pelko::setup
