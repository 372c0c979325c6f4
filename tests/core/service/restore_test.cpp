/*
 * Each fixture test describes a past run by filling a `Persisted` value, which is written as JSON
 * to the state file before a core starts and reads it. The test then looks at the live state under
 * the core's lock: which cards came back, which replies turned into notices, and which chats got
 * their options, titles and queues again. One start reads the file once, so whatever a test saves
 * has to be on disk before the first lock or start. Some tests also read the file back or save the
 * live state again, to see what a further start would find. The table test at the end needs no
 * core: it hands single cards straight to the repair of old notices.
 */
#include <gmock/gmock.h>

#include "base/files.h"
#include "base/json/codec.h"
#include "core/agents/codex/threads.h"
#include "core/deck/finished_cards.h"
#include "core/deck/turn_card.h"
#include "core/messages/prose.h"
#include "core/replies/answers.h"
#include "core/service/legacy_notice.h"
#include "core/state/persisted.h"
#include "core/store/answers.h"
#include "core/store/cards.h"
#include "tests/support/antigravity/editor_files.h"
#include "tests/support/claude_transcript.h"
#include "tests/support/core/prompts_given.h"
#include "tests/support/core/test_core.h"
#include "tests/support/eventually.h"

namespace pelko::test {
namespace {

using std::chrono::days;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Key;

// The id names the card and its chat alike, so a test can use one word as the key of `owned_opts`,
// `messages`, `notice_cards` and the card itself. The card starts with its note allowed and a
// "Reply" button; a test that later finds "Done" or a note refused has seen the restore change it.
Card chat_card(const std::string& id) {
    Card card = sample_card(id, CardKind::Finished, id);
    card.allow_note = true;
    card.primary = {.label = "Reply", .needs_note = true};
    return card;
}

class Restore : public testing::Test {
protected:
    // The whole file is replaced each time, with default values for whatever the test left out of
    // `saved`.
    void write_state() { test.home.write(".pelko/state.json", json::to_text(saved)); }

    // Hands the lock itself to the caller, so that the state can't change while the test reads it.
    // A test that goes on to stop the core must let the lock go first.
    LockedState restored() {
        write_state();
        return test.lock();
    }

    // Outlives a stop of the core: a second `restored()` in the same test writes everything set
    // before the first one too, unless the test changed it.
    Persisted saved;
    TestCore test;
};

// All four cards say that Claude started their chats, and three have a reason to stay: "report"
// carries a routine's tag, "kept notice" has a notice entry that outlasts the next turn, and
// "taken over" has a helper entry that names no starter. "helper" has none of these and goes.
TEST_F(Restore, CardsOfChatsThatAnAgentStartedAreDropped) {
    for (const char* id : {"helper", "report", "kept notice", "taken over"}) {
        saved.deck.push_back(chat_card(id));
        saved.deck.back().started_by = AgentKind::Claude;
    }
    saved.deck[1].routine = RoutineTag{"r", "Nightly"};
    // No such media exists after the start, so the card is expected back with the file marked as
    // gone, not without it.
    saved.deck[1].files = {{FileRef{.id = "media-1"}}};
    saved.notice_cards["kept notice"] = {.keep_on_next_turn = true};
    // An empty entry outweighs the `started_by` on the card. "listed" below is the reverse: its
    // card names no starter, but its entry does, and so it is dropped from the skipped cards.
    saved.helpers["taken over"] = {};
    saved.helpers["listed"] = {.started_by = AgentKind::Codex};
    saved.skipped = {chat_card("listed")};
    // A held reply normally comes back as a notice that quotes it. Here the held card is the
    // helper's own, so "Hello" must leave nothing behind; the exact list of ids below would show
    // an extra card.
    saved.held = {saved.deck[0], {.card_id = "helper", .action = "reply", .note = "Hello"}};

    const auto state = restored();
    ASSERT_THAT(ids_of(state->store.deck), ElementsAre("report", "kept notice", "taken over"));
    EXPECT_TRUE(state->store.skipped.empty());
    // With "helper" gone, the first card is "report", the one that had the file.
    EXPECT_EQ(state->store.deck[0].files->at(0), FileRef{.gone = true});
}

TEST_F(Restore, RepliesThatWereOnTheirWayBecomeNoticesAndAreSavedAtOnce) {
    saved.deck = {chat_card("other")};
    // The held reply is known not to have left, so its notice says that it was not sent. The two
    // desktop replies below may have arrived, so theirs only say that delivery was not confirmed.
    saved.held = {chat_card("own"), {.card_id = "own", .action = "reply", .note = "Ship it"}};
    // Saved options make "own" a chat that Pelko can resume, which is why its notice still offers
    // "Reply".
    saved.owned_opts["own"] = {.cwd = test.home.path()};
    saved.pending_desktop_replies["codex"] = {"First", "Second"};
    write_state();

    // Copies the deck and lets the lock go at the end of the statement, so the checks below can
    // take it again.
    const auto deck = test.start().lock()->store.deck;
    // One saved card, one notice for the held reply and one for each of the two desktop replies.
    ASSERT_EQ(deck.size(), 4);
    EXPECT_EQ(deck[0].body, "Pelko closed before your reply was sent. What you wrote: “Ship it”");
    EXPECT_EQ(deck[0].primary.label, "Reply");
    EXPECT_EQ(deck[2].title, "Pelko closed before it could confirm delivery.");
    EXPECT_EQ(deck[3].body, "Check the chat before sending again. What you wrote: “Second”");
    EXPECT_TRUE(test.lock()->cards.notices.at(deck[3].id).keep_on_next_turn);

    // Read without waiting, as the save has to be done by the time the start returns. If `held`
    // were still in the file, a further start would make the same notice once more.
    const auto on_disk = json::from_text<Persisted>(test.home.read(".pelko/state.json"));
    EXPECT_EQ(ids_of(on_disk->deck), ids_of(deck));
    EXPECT_FALSE(on_disk->held);
}

// Words that never left Pelko come back as not sent; the others, as words whose delivery is not
// known. A place that names no saved reply changes nothing.
TEST_F(Restore, RepliesThatNeverLeftComeBackAsNotSent) {
    saved.pending_desktop_replies["codex"] = {"First", "Second", "Third"};
    // Places count from zero: 1 means "Second", while 7 lies past the three replies. "other" below
    // has a place but no replies at all.
    saved.unsent_desktop_replies["codex"] = {1, 7};
    saved.unsent_desktop_replies["other"] = {0};
    write_state();

    std::vector<std::string> said;
    {
        // Named, so that the lock is held while the deck is read.
        const auto state = test.lock();
        for (const Card& card : state->store.deck) {
            said.push_back(card.title + ' ' + card.body.value_or(""));
        }
    }
    const auto unconfirmed = [](std::string_view text) {
        return "Pelko closed before it could confirm delivery. Check the chat before sending "
               "again. What you wrote: “" +
               std::string(text) + "”";
    };
    // The match is exact in number but not in order: a fourth notice, made for place 7 or for
    // "other", would fail it.
    EXPECT_THAT(said, testing::UnorderedElementsAre(unconfirmed("First"), unconfirmed("Third"),
                                                    std::string(deck::undelivered_title) + ' ' +
                                                        std::string(deck::closed_reason) +
                                                        " What you wrote: “Second”"));
}

// Pelko knows again the prompts that it gave Codex threads lately, as many of each chat's as it
// keeps while it runs: those since the chat's oldest card, or the last few of a chat without one; a
// file of an older version tells of none, and one given more than a month ago counts no more.
TEST_F(Restore, PromptsGivenToCodexThreadsLatelyAreKnownAgain) {
    saved.deck = {chat_card("codex")};
    {
        // The block ends the lock before the core is stopped.
        const auto state = restored();
        EXPECT_THAT(ids_of(state->store.deck), ElementsAre("codex"));
        EXPECT_THAT(codex::prompts_given(state, "codex"), IsEmpty());
    }
    // The state file is read at the start, so the prompts saved below count only for a new one.
    test.stop();

    const auto now = wall_now();
    // The file keeps a hash of the prompt's text and its time, not the text. All ages are taken
    // from one `now`, so the prompts keep their order.
    const auto given = [&](std::string_view text, Duration ago) {
        return PersistedGivenPrompt{messages::short_text_hash(text), now - ago};
    };
    // "Old" is 31 days old and falls out by age in all three chats. The other five stay for
    // "codex", which has a card.
    saved.codex_prompts_given["codex"] = {given("Old", days{31}), given("One", 5h),
                                          given("Two", 4h),       given("Three", 3h),
                                          given("Four", 2h),      given("Five", 1h)};
    saved.codex_prompts_given["cardless"] = saved.codex_prompts_given["codex"];
    saved.codex_prompts_given["quiet"] = {given("Old", days{31})};
    const auto state = restored();
    EXPECT_THAT(
        codex::prompts_given(state, "codex"),
        ElementsAre(test::prompt_of("One"), test::prompt_of("Two"), test::prompt_of("Three"),
                    test::prompt_of("Four"), test::prompt_of("Five")));
    // The same list without a card is cut to the last four: "Old" goes by age, then "One" by
    // number.
    EXPECT_THAT(codex::prompts_given(state, "cardless"),
                ElementsAre(test::prompt_of("Two"), test::prompt_of("Three"),
                            test::prompt_of("Four"), test::prompt_of("Five")));
    EXPECT_THAT(codex::prompts_given(state, "quiet"), IsEmpty());
}

// What was on its way to Claude Code is saved beside Codex's replies, and must find its way back.
TEST_F(Restore, ARepliedNoticeOfARestartGoesToItsOwnChatsAgent) {
    // The arguments land whole, so that the test never reads them half written.
    test.home.write_script("bin/claude",
                           R"(printf '%s|' "$@" > ran.part && mv ran.part ran; cat > /dev/null)");
    ClaudeTranscript transcript(test.home.path());
    test.home.write(test.config.claude_home / "projects/app/claude.jsonl",
                    transcript.prompt("Fix it").reply("Fixed.").take());
    // Each of the five chats tells its agent in a different way or not at all: "claude" and
    // "codex" by their cards, "own" by its saved options, "queued" by its queue of follow-ups.
    // Nothing tells of "unknown", which falls to Codex.
    saved.deck = {chat_card("claude"), chat_card("codex")};
    saved.deck[0].agent = AgentKind::Claude;
    saved.deck[1].agent = AgentKind::Codex;
    saved.owned_opts["own"] = {.agent = AgentKind::Claude, .cwd = test.home.path()};
    saved.follow_ups["queued"] = {.agent = AgentKind::Codex, .queue = {.items = {{.id = "f"}}}};
    for (const char* chat : {"claude", "codex", "own", "queued", "unknown"}) {
        saved.pending_desktop_replies[chat] = {"Use the other branch"};
    }
    write_state();

    std::map<std::string, std::optional<AgentKind>> agents;
    std::string notice_id;
    const auto deck = test.lock()->store.deck;
    for (const Card& card : deck) {
        // The deck also holds the two saved cards, which are no notices.
        if (card.title != "Pelko closed before it could confirm delivery.") continue;
        agents[*card.session_id] = card.agent;
        if (card.session_id == "claude") notice_id = card.id;
    }
    // Comparing whole maps also catches a chat whose notice is missing, not just one with the
    // wrong agent.
    const std::map<std::string, std::optional<AgentKind>> expected{{"claude", AgentKind::Claude},
                                                                   {"codex", AgentKind::Codex},
                                                                   {"own", AgentKind::Claude},
                                                                   {"queued", AgentKind::Codex},
                                                                   {"unknown", AgentKind::Codex}};
    EXPECT_EQ(agents, expected);

    // The answer leaves the notice held together with its reply. Taking it out and settling it
    // below lets the reply go, and that runs the script put in place of `claude`.
    replies::core_answer(test, {.card_id = notice_id, .action = "reply", .note = "Go on"});
    {
        auto state = test.lock();
        replies::settle_removed_cards(test, state, take_held_card(state->store));
    }
    ASSERT_TRUE(eventually([&] { return files::exists(test.home / "ran"); }));
    // The script prints a bar after each argument, so the bars on both sides make this match whole
    // arguments: the chat id has to follow `--resume` directly and be nothing but "claude".
    EXPECT_THAT(test.home.read("ran"), HasSubstr("|--resume|claude|"));
}

TEST_F(Restore, OwnChatsGetTheirOptionsBackAndARecordWhileTheyAreInUse) {
    const std::string cwd = test.home.path();
    // "pinned" names no agent and comes back as a Claude chat. "agy-cli-" is the bare prefix with
    // no number: its model is kept, but it is not listed among the command line chats as
    // "agy-cli-1" is.
    saved.owned_opts = {
        {"pinned", {.cwd = cwd}},
        {"unused", {.agent = AgentKind::Codex, .cwd = cwd, .codex_thread_id = "thread"}},
        {"agy-cli-1", {.agent = AgentKind::Antigravity, .cwd = cwd}},
        {"agy-cli-", {.agent = AgentKind::Antigravity, .cwd = cwd, .model = "flash"}},
    };
    saved.pins = {"pinned"};

    const auto state = restored();
    const OwnedChats& owned = state->owned;
    // Neither value was saved; both are what missing options are filled with.
    EXPECT_EQ(owned.claude.at("pinned").permission_mode, "default");
    EXPECT_EQ(owned.claude.at("pinned").claude_use, "terminal");
    EXPECT_EQ(owned.codex_thread_ids.at("unused"), "thread");
    EXPECT_THAT(owned.agy_cli, ElementsAre(Key("agy-cli-1")));
    EXPECT_EQ(owned.antigravity_models.at("agy-cli-"), "flash");
    // The pin is a use of the chat, so it gets a record, though a closed one. "unused" has no pin,
    // card or queue: its thread id is kept, but no record is made.
    EXPECT_TRUE(state->store.sessions.find("pinned")->closed);
    EXPECT_FALSE(state->store.sessions.contains("unused"));
}

// The agent's own files may not name the chat, or not yet, so the state file keeps its title:
// with its options, with its queue, or, in a file of an older version, on its card alone.
TEST_F(Restore, OwnChatsComeBackWithTheTitlesThatTheyShowed) {
    const std::string cwd = test.home.path();
    // Each title has its own source: the options for "pinned", the card for "carded", the queue
    // for "queued". "routine" has two, and the routine's name "Nightly" must win over the old
    // prompt in its options.
    saved.owned_opts = {{"pinned", {.cwd = cwd, .title = "Count the apples"}},
                        {"carded", {.cwd = cwd}},
                        {"queued", {.agent = AgentKind::Codex, .cwd = cwd}},
                        {"routine", {.cwd = cwd, .title = "An old prompt"}}};
    saved.pins = {"pinned"};
    saved.deck = {chat_card("carded"), chat_card("routine")};
    saved.deck[0].session_title = "Tidy the cart";
    saved.deck[1].routine = RoutineTag{"r", "Nightly"};
    saved.follow_ups["queued"] = {
        .agent = AgentKind::Codex, .cwd = cwd, .title = "Cart", .queue = {.items = {{.id = "f"}}}};

    const auto state = restored();
    const std::map<std::string, std::string> expected{{"pinned", "Count the apples"},
                                                      {"carded", "Tidy the cart"},
                                                      {"queued", "Cart"},
                                                      {"routine", "Nightly"}};
    std::map<std::string, std::string> shown, saved_again;
    for (const auto& [id, title] : expected) {
        shown[id] = state->store.sessions.find(id)->title.value_or("");
    }
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(state->store.deck[0].session_title, "Tidy the cart");

    // Saving moves all four titles into the options, even those of "carded" and "queued", which
    // had none there. A later start then no longer depends on the card or the queue for them.
    for (const auto& [id, options] : store_to_persisted(state, wall_now()).owned_opts) {
        saved_again[id] = options.title.value_or("");
    }
    EXPECT_EQ(saved_again, expected);
}

TEST_F(Restore, OnlyACardOfAChatThatPelkoCanResumeKeepsItsReplyButton) {
    saved.deck = {chat_card("own"), chat_card("outside")};
    // Options are saved for "own" alone, and that is what lets its card keep the reply.
    saved.owned_opts["own"] = {.cwd = test.home.path()};
    saved.messages = {{"own", "Done."}, {"outside", "Newer."}};
    // The digest agrees with the saved message, so the card's text hash is taken over. "outside"
    // has a message but no record, and gets a mismatch as its digest and no text hash.
    saved.card_records["own"] = {.digest = messages::short_text_hash("Done.")};

    const auto state = restored();
    EXPECT_TRUE(state->store.deck[0].allow_note);
    EXPECT_THAT(state->cards.text_hashes, ElementsAre(Key("own")));
    EXPECT_FALSE(state->store.deck[1].allow_note);
    EXPECT_EQ(state->store.deck[1].pelko_note, deck::restarted_notice);
    EXPECT_EQ(state->cards.records.at("outside").digest, "legacy-mismatch");
}

// A notice that gives words back to an outside chat waits for the chat to check in, whether the
// words did not arrive or may have: either offers its reply again only then.
TEST_F(Restore, ANoticeThatGivesWordsBackWaitsForItsChatToCheckIn) {
    // The title also serves as the id of card and chat. No saved options name such a chat, so both
    // count as outside chats.
    for (const auto title : {deck::undelivered_title, deck::unconfirmed_title}) {
        Card notice = chat_card(std::string(title));
        notice.title = title;
        notice.agent = AgentKind::Codex;
        notice.body = "Codex did not confirm in time. What you wrote: “Go on”";
        saved.deck.push_back(notice);
        saved.notice_cards[notice.id] = {.keep_on_next_turn = true};
    }

    const auto state = restored();
    // Stops the test here on a wrong count, as the loop below would pass on an empty deck.
    ASSERT_EQ(state->store.deck.size(), 2);
    for (const Card& notice : state->store.deck) {
        EXPECT_EQ(notice.primary, Primary{.label = "Done"}) << notice.title;
        EXPECT_EQ(notice.pelko_note, deck::restarted_notice) << notice.title;
    }
}

// The card of a turn that Claude Code could not finish offers the reply that its ended session
// took. An outside chat's reach is not known after a restart, so the card keeps why the turn failed
// and waits, as a turn's card does, for the chat to check in.
TEST_F(Restore, AFailedTurnOfAnOutsideChatWaitsForItsChatToCheckIn) {
    Card failed = chat_card("outside");
    failed.title = deck::claude_turn_failed_title;
    failed.body = "overloaded";
    // The reply is the second button here, not the first as in `chat_card`, so the restore has to
    // take away `secondary` as well as the note.
    failed.primary = {.label = "Done"};
    failed.secondary = {{.id = "reply", .label = "Or type what it should do", .needs_note = true}};
    saved.deck = {failed};
    saved.notice_cards["outside"] = {.keep_on_next_turn = false};

    const auto state = restored();
    const Card& card = state->store.deck.at(0);
    EXPECT_EQ(card.title, deck::claude_turn_failed_title);
    EXPECT_EQ(card.body, "overloaded");
    EXPECT_FALSE(card.allow_note);
    EXPECT_EQ(card.secondary, std::nullopt);
    EXPECT_EQ(card.pelko_note, deck::restarted_notice);
}

// The editor's chats are reached through its bridge alone, so even one that Pelko started waits
// for it to check in.
TEST_F(Restore, AReplyToAnAntigravityEditorChatWaitsForItsBridge) {
    // Saved options are enough for a Claude chat to keep its "Reply", but not for "conv".
    // "agy-cli-1" has the same agent and does keep its reply, so the agent alone does not decide.
    saved.owned_opts["conv"] = {.agent = AgentKind::Antigravity, .cwd = "/w", .model = "flash"};
    saved.owned_opts["agy-cli-1"] = {.agent = AgentKind::Antigravity, .cwd = test.home.path()};
    saved.held = {chat_card("conv"), {.card_id = "conv", .action = "reply", .note = "Ship it"}};
    saved.held->card.agent = AgentKind::Antigravity;
    saved.deck = {chat_card("agy-cli-1")};
    saved.deck[0].agent = AgentKind::Antigravity;

    const auto state = restored();
    // The notice made from the held reply stands ahead of the saved card, which moves to place 1.
    const Card& notice = state->store.deck.at(0);
    EXPECT_EQ(notice.body, "Pelko closed before your reply was sent. What you wrote: “Ship it”");
    EXPECT_EQ(notice.primary, Primary{.label = "Done"});
    EXPECT_EQ(notice.pelko_note, deck::restarted_notice);
    EXPECT_TRUE(state->store.deck.at(1).allow_note);
}

TEST_F(Restore, ACardOfTheAntigravityEditorIsMatchedWithItsOwnLastMessage) {
    test::EditorFiles editor{test.config.gemini_home};
    for (const char* chat : {"conv", "agy-cli-1"}) {
        // Both chats get the same turn in the editor's files and the same card, so the different
        // digests below can come from the chat's id alone.
        editor.add_turn(chat, "Go", "Tidied up.");
        saved.deck.push_back(deck::finished_turn_card(chat, wall_now(), chat, "Tidied up.",
                                                      deck::Replies::Possible));
        saved.deck.back().agent = AgentKind::Antigravity;
    }

    const auto state = restored();
    EXPECT_EQ(state->cards.records.at("conv").digest, messages::short_text_hash("Tidied up."));
    EXPECT_EQ(state->cards.records.at("agy-cli-1").digest, "legacy-no-message");
}

TEST_F(Restore, ALegacyNoticeThatWasPutOffComesBackRepaired) {
    // An hour ahead, so neither card is due at the start: one that is back in the deck came for
    // another reason.
    const auto put_off = [](Card card) {
        card.return_at = wall_now() + 1h;
        return card;
    };
    Card legacy = put_off(chat_card("legacy"));
    legacy.title = "Claude Code is not logged in.";
    // Without a body there is no quoted reply, so the title alone has to give the notice away.
    legacy.body.reset();
    legacy.summary = {.needs = "A sign-in"};
    saved.deck = {chat_card("shown")};
    saved.skipped = {put_off(chat_card("message")), legacy};
    saved.messages = {{"message", "Done."}};
    saved.card_records["message"] = {.digest = messages::short_text_hash("Done.")};

    const auto state = restored();
    // The repaired notice joins the deck after the card already there, while the ordinary message
    // stays put off.
    ASSERT_THAT(ids_of(state->store.deck), ElementsAre("shown", "legacy"));
    EXPECT_THAT(ids_of(state->store.skipped), ElementsAre("message"));
    const Card& notice = state->store.deck[1];
    EXPECT_EQ(notice.return_at, std::nullopt);
    EXPECT_EQ(notice.summary, std::nullopt);
    EXPECT_EQ(notice.primary, Primary{.label = "Done"});
    EXPECT_FALSE(state->cards.notices.at("legacy").keep_on_next_turn);
}

TEST_F(Restore, FollowUpsComeBackPausedAndAreNotSentTwice) {
    using enum FollowUpStatus;
    // A queue without items brings nothing back; the match on a single pair below proves it.
    saved.follow_ups["empty"] = {};
    saved.follow_ups["chat"] = {
        .agent = AgentKind::Codex,
        .title = "Cart",
        .queue = {.items = {{.id = "a", .status = Sending},
                            {.id = "b", .timing = FollowUpTiming::RightNow, .status = Stopping},
                            {.id = "c"}}}};

    const auto state = restored();
    // "a" was being sent and may have arrived, so it becomes unconfirmed instead of going out
    // again. "b" was still stopping the turn to go right now, and goes back to waiting for the
    // turn's end. Both get revision 1 for the change; "c" is merely paused, as is the queue.
    const FollowUps expected{
        .items =
            {{.id = "a", .revision = 1, .status = Unconfirmed, .paused = true},
             {.id = "b", .revision = 1, .timing = FollowUpTiming::WhenFinished, .paused = true},
             {.id = "c", .paused = true}},
        .paused = true};
    EXPECT_THAT(state->chats.follow_ups, ElementsAre(testing::Pair("chat", expected)));
    EXPECT_EQ(state->store.sessions.find("chat")->title, "Cart");
}

TEST(LegacyNotice, IsRecognisedByItsTitleOrByTheReplyThatItQuotes) {
    struct Case {
        std::string title;
        std::optional<std::string> body;
        std::optional<AgentKind> agent;
        /// The title, the buttons and the fate that it is left with; empty for no notice.
        std::string expected;
    };
    const std::string quote = "What you wrote: “Go on”";
    // A known title decides first: the sign-in notice quotes a reply and is still not kept. A
    // failed turn offers a second button, except where the body asks for another model. Under the
    // title "Old" the quote decides, and the result depends on the agent: Codex gives a new title
    // and "Reply", no agent keeps "Old" with "Done". A line break in the text before the quote, or
    // a quote of blanks, makes it no notice.
    const Case cases[] = {
        {"Work is not signed in to Claude.", quote, {}, "Work is not signed in to Claude. [Done]"},
        {"Codex could not finish that turn.",
         {},
         {},
         "Codex could not finish that turn. [Done, Or type what it should do]"},
        {"Codex could not finish that turn.",
         "Its default model is not available to this account. Choose a model in New, or set one in "
         "Codex.",
         {},
         "Codex could not finish that turn. [Done]"},
        {"Old", "It failed. " + quote, AgentKind::Codex,
         "Your reply did not reach it. [Reply, Done] kept"},
        {"Old", "It failed. " + quote, {}, "Old [Done] kept"},
        // The words may have arrived: the notice does not come to say that they did not.
        {"Delivery unconfirmed.", "Codex did not confirm in time. " + quote, AgentKind::Codex,
         "Delivery unconfirmed. [Reply, Done] kept"},
        {"Old",
         "It crashed. Your message was not sent. " + quote,
         {},
         "Codex stopped before it could start. [Done] kept"},
        {"Old", quote + "\n\nPelko can't reach Antigravity right now; answer it in Antigravity.",
         AgentKind::Antigravity, "That did not reach Antigravity. [Done] kept"},
        {"Old", "It failed.\nBadly. " + quote, AgentKind::Codex, ""},
        {"Old", "What you wrote: “ ”", AgentKind::Codex, ""},
    };
    for (const Case& c : cases) {
        Card card = chat_card("card");
        card.title = c.title;
        card.body = c.body;
        card.agent = c.agent;
        // Set on each card, so that the check at the end of the loop shows the repair clearing it.
        card.level = CardLevel::NeedsYou;
        const Card before = card;

        // Changes the card in place and returns just the notice's fate, or nothing for a card that
        // it does not recognise. Such a card must stay as it was in every field, hence the copy
        // above.
        const auto notice = service::repair_legacy_notice(card, service::Reach::Lost);
        if (!notice) {
            EXPECT_EQ(c.expected, "");
            EXPECT_EQ(card, before);
            continue;
        }
        // Puts the whole result on one line, as in "Old [Done] kept". It can't come out empty, so
        // a case that expects no notice fails here if one is returned.
        EXPECT_EQ(fmt::format("{} [{}{}]{}", card.title, card.primary.label,
                              card.secondary ? ", " + card.secondary->at(0).label : "",
                              notice->keep_on_next_turn ? " kept" : ""),
                  c.expected);
        EXPECT_FALSE(card.level);
    }
}

}  // namespace
}  // namespace pelko::test
