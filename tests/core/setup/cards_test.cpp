/*
 * Checks which set-up cards are put on the deck, in what order and with what words. A test first
 * shapes a fresh core through its configuration, settings and desktop state, then starts the
 * series with core_begin_setup or goes past the connecting step with setup_card, and finally reads
 * the deck. What the desktop offers has to be set before the cards are made, except in the test
 * that changes it afterwards on purpose. Many checks find a card by its place, so they depend on
 * the order of the series.
 */
#include "core/setup/cards.h"

#include <gmock/gmock.h>

#include "core/agents/claude/accounts.h"
#include "core/replies/answers.h"
#include "core/setup/connect.h"
#include "core/setup/state.h"
#include "tests/support/core/test_core.h"
#include "tests/support/results.h"

namespace pelko::setup {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Copies the ids while the lock is held and lets go of it on return, so callers can compare the
// list and call into the core again without holding the state.
std::vector<std::string> deck_ids(test::TestCore& test) {
    std::vector<std::string> ids;
    const auto state = test.lock();
    for (const auto& card : state->store.deck) ids.push_back(card.id);
    return ids;
}

/// Claude Code and Codex are found; only Claude Code has what it takes to connect.
void find_agents(test::TestCore& test) {
    // With no program but an existing home folder, Codex is found yet cannot be connected, which
    // is what makes its option a disabled one.
    test.config.codex_bin.reset();
    test.home.make_folder(test.config.claude_home);
    test.home.make_folder(test.config.codex_home);
}

TEST(SetupCards, TheSeriesAsksForEachStepOnce) {
    test::TestCore test;
    find_agents(test);
    core_begin_setup(test);
    EXPECT_THAT(deck_ids(test), ElementsAre("setup-connect", "setup-claude-summaries",
                                            "setup-notify", "setup-close", "setup-phone"));

    // Takes a copy, because the lock is a temporary that ends with this statement and a reference
    // into the deck would outlive it.
    const Card connect = test.lock()->store.deck.front();
    EXPECT_EQ(connect.kind, CardKind::Setup);
    EXPECT_EQ(connect.multi, true);
    // Stops the test here if the count is wrong, before the options are read by position.
    ASSERT_EQ(connect.options->size(), 2);
    const auto& claude = connect.options->at(0);
    EXPECT_EQ(claude.id, "claude");
    EXPECT_EQ(claude.suggested, true);
    EXPECT_THAT(claude.path.value_or(""), testing::HasSubstr("settings.json"));
    const auto& codex = connect.options->at(1);
    EXPECT_EQ(codex.id, "codex");
    EXPECT_EQ(codex.disabled, true);
    // For an option that cannot be chosen, the suggestion is left unset rather than set to false,
    // and no settings path is shown.
    EXPECT_EQ(codex.suggested, std::nullopt);
    EXPECT_EQ(codex.path, std::nullopt);

    const Card close = test.lock()->store.deck.at(3);
    EXPECT_EQ(close.body,
              "It lives in the tray. A small tab on the screen edge shows who "
              "needs you, and `Ctrl+Alt+Space` opens the top card from anywhere.");

    {
        // Removes the connecting card as if it had been dealt with. The inner block ends the lock
        // before the core is called again.
        auto state = test.lock();
        state->store.deck.erase(state->store.deck.begin());
    }
    // Beginning again must not bring back the removed card or double the others: five cards less
    // one leaves four.
    core_begin_setup(test);
    EXPECT_EQ(deck_ids(test).size(), 4);
}

// As when a restart broke off the first run after its connecting step: the series begins again.
TEST(SetupCards, AConnectedClaudeThatIsNotSignedInIsOfferedTheSignInAgain) {
    test::TestCore test;
    test.config.codex_bin.reset();
    // Gives Claude Code an empty settings file to start from before it is connected.
    test.home.write(test.config.claude_settings, "{}");
    test::must(connect_agents(test, std::array{AgentKind::Claude}));
    setup_card(test, Destination::Computer, false);
    EXPECT_THAT(deck_ids(test),
                ElementsAre("setup-claude-summaries", "setup-notify", "setup-close"));

    // A second core with the same preparation, so the recorded sign-in is the one difference that
    // can explain why the summaries card is gone.
    test::TestCore signed_in;
    signed_in.config.codex_bin.reset();
    signed_in.home.write(signed_in.config.claude_settings, "{}");
    test::must(connect_agents(signed_in, std::array{AgentKind::Claude}));
    claude::record_sign_in_state(signed_in, claude::terminal_account_id, claude::SignInState::Yes,
                                 1);
    setup_card(signed_in, Destination::Computer, false);
    EXPECT_THAT(deck_ids(signed_in), ElementsAre("setup-notify", "setup-close"));
}

TEST(SetupCards, TheDestinationDecidesOnTheComputersAndThePhonesCards) {
    // Each row holds the destination, whether remote use is already on, and the cards expected.
    // Both with remote use on gives no phone card, because that step is already done. No
    // destination stands for the start of the series instead of a choice.
    const std::tuple<std::optional<Destination>, bool, std::vector<std::string>> cases[] = {
        {Destination::Phone, false, {"setup-phone"}},
        {Destination::Computer, false, {"setup-notify", "setup-close"}},
        {Destination::Both, true, {"setup-notify", "setup-close"}},
        {std::nullopt, true, {"setup-notify", "setup-close"}},
    };
    for (const auto& [destination, phone, expected] : cases) {
        test::TestCore test;
        // Codex is found, but cannot be connected: no card offers it alone.
        test.config.codex_bin.reset();
        test.home.make_folder(test.config.codex_home);
        // The stored setting and the argument below get the same value, so the row means the same
        // whichever of the two calls is made.
        test.lock()->store.settings.remote_enabled = phone;
        // The conditional only picks the call: with a destination the series goes on from it,
        // without one it begins from the start.
        destination ? setup_card(test, *destination, phone) : core_begin_setup(test);
        EXPECT_EQ(deck_ids(test), expected);
    }
}

TEST(SetupCards, WithoutANotificationServiceNoNotificationsAreOffered) {
    test::TestCore test;
    test.config.codex_bin.reset();
    // Must come before the cards are made. Only the notification card drops out; the closing card
    // and the phone card still follow.
    set_notifier_present(test, false);
    setup_card(test, Destination::Both, false);
    EXPECT_THAT(deck_ids(test), ElementsAre("setup-close", "setup-phone"));
}

TEST(SetupCards, NothingIsOfferedOnceSetUpIsDone) {
    test::TestCore test;
    test.lock()->store.settings.setup_done = true;
    core_begin_setup(test);
    EXPECT_THAT(deck_ids(test), IsEmpty());
    // The early end also leaves the series unmarked as offered, so an empty deck is not the only
    // trace.
    EXPECT_FALSE(test.lock()->setup->offered);
}

TEST(SetupCards, WithoutAShortcutTheCloseCardSaysLess) {
    test::TestCore test;
    test.config.codex_bin.reset();
    // A shortcut of nothing but spaces counts as none, so the sentence about the keys is left out
    // and the text ends after the tab.
    test.lock()->store.settings.shortcut = "  ";
    setup_card(test, Destination::Computer, false);
    EXPECT_EQ(test.lock()->store.deck.at(1).body,
              "It lives in the tray. A small tab on the screen edge shows who needs you.");
}

TEST(SetupCards, WithoutATrayTheCloseCardPointsAtTheWindow) {
    test::TestCore test;
    test.config.codex_bin.reset();
    // Only the opening words change with the tray; the sentence about the shortcut stays as it is.
    set_tray_shown(test, false);
    setup_card(test, Destination::Computer, false);
    EXPECT_EQ(test.lock()->store.deck.at(1).body,
              "It lives in its window. A small tab on the screen edge shows who needs you, and "
              "`Ctrl+Alt+Space` opens the top card from anywhere.");
}

TEST(SetupCards, TheCloseCardSaysWhatTheShortcutDoesOnThisDesktop) {
    // Ends without a full stop because the endings bring their own punctuation: some go on with a
    // comma, others close the sentence and begin a new one, and None adds just the stop.
    const std::string edge =
        "It lives in the tray. A small tab on the screen edge shows who needs you";
    const std::pair<ShortcutReach, std::string> cases[] = {
        {ShortcutReach::Anywhere, ", and `Ctrl+Alt+Space` opens the top card from anywhere."},
        {ShortcutReach::OnceAllowed,
         ", and `Ctrl+Alt+Space` opens the top card from anywhere once your desktop allows it; the "
         "desktop may choose other keys, which Settings then shows."},
        {ShortcutReach::OnceBound,
         ". This desktop lets no app take a shortcut, so `Ctrl+Alt+Space` does nothing until you "
         "bind it in the desktop’s own settings to the command that Settings shows."},
        {ShortcutReach::Refused,
         ". Pelko could not take `Ctrl+Alt+Space`, so it does nothing yet; Settings says why, and "
         "there you can pick other keys."},
        {ShortcutReach::None, "."},
    };
    for (const auto& [reach, said] : cases) {
        test::TestCore test;
        test.config.codex_bin.reset();
        set_shortcut_reach(test, reach);
        setup_card(test, Destination::Computer, false);
        EXPECT_EQ(test.lock()->store.deck.at(1).body, edge + said);
    }
}

TEST(SetupCards, TheCloseCardSaysWhatTheDesktopItselfUsesTheKeysForUnlessPelkoHoldsNone) {
    const std::string use = "GNOME also uses `Ctrl+Alt+Space` to switch keyboards.";
    // For Anywhere and OnceAllowed, the desktop's own use of the keys takes the place of the usual
    // ending about opening the top card. For Refused the refusal comes first, since Pelko does not
    // hold the keys that the sentence would warn about.
    const std::pair<ShortcutReach, std::string_view> cases[] = {
        {ShortcutReach::Anywhere, ". GNOME also uses `Ctrl+Alt+Space` to switch keyboards."},
        {ShortcutReach::OnceAllowed, ". GNOME also uses `Ctrl+Alt+Space` to switch keyboards."},
        {ShortcutReach::Refused, ". Pelko could not take `Ctrl+Alt+Space`"},
    };
    for (const auto& [reach, said] : cases) {
        test::TestCore test;
        test.config.codex_bin.reset();
        set_shortcut_reach(test, reach, use);
        setup_card(test, Destination::Computer, false);
        // Compares only the beginning, which is enough to tell which sentence follows the tab,
        // whatever the text says after it.
        EXPECT_THAT(test.lock()->store.deck.at(1).body.value_or(""),
                    testing::StartsWith(
                        fmt::format("It lives in the tray. A small tab on the screen edge shows "
                                    "who needs you{}",
                                    said)));
    }
}

TEST(SetupCards, TheCloseCardSaysItAnewWhenTheDesktopsWayToTheShortcutIsKnown) {
    test::TestCore test;
    test.config.codex_bin.reset();
    // A Wayland desktop is asked first whether its portal binds the keys.
    set_shortcut_reach(test, ShortcutReach::OnceAllowed);
    setup_card(test, Destination::Computer, false);
    const auto said_anew = testing::HasSubstr("does nothing until you bind it");

    // Put off, it is held for the undo; taken back, it tells the new way.
    replies::core_answer(test, {.card_id = "setup-close", .action = "skip"});
    ASSERT_THAT(deck_ids(test), ElementsAre("setup-notify"));
    // The way changes while the closing card is off the deck, so updating only the cards on the
    // deck would leave the old words on it. The check that follows makes sure that the
    // notification card, now alone there, was not given the new text by mistake.
    set_shortcut_reach(test, ShortcutReach::OnceBound);
    EXPECT_THAT(test.lock()->store.deck.at(0).body.value_or(""),
                testing::StartsWith("Only for a permission"));
    replies::core_undo(test);
    EXPECT_THAT(deck_ids(test), ElementsAre("setup-notify", "setup-close"));
    // The restored card is back in second place and carries the words for OnceBound, although it
    // was made under OnceAllowed.
    EXPECT_THAT(test.lock()->store.deck.at(1).body.value_or(""), said_anew);
}

TEST(SetupCards, ShortcutsReadAsTheDesktopNamesKeys) {
    // The prefixes Key, Digit and Arrow are dropped, and Control and Escape are shortened, while
    // Shift, Super and Alt stay. The order of the keys is kept, so Alt+ArrowUp+Digit1 reads
    // Alt+Up+1.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Control+Alt+Space", "Ctrl+Alt+Space"},
        {"Shift+Super+KeyK", "Shift+Super+K"},
        {"Alt+ArrowUp+Digit1", "Alt+Up+1"},
        {"Control+Escape", "Ctrl+Esc"},
    };
    for (const auto& [shortcut, shown] : cases) EXPECT_EQ(shortcut_label(shortcut), shown);
}

}  // namespace
}  // namespace pelko::setup
