/*
 * Checks the cards that finished turns and failed replies leave on a chat's deck: their buttons,
 * notes, links and chips, and what becomes of words the user has typed. A few tests call the card
 * functions directly on values built by hand. The rest drive a test core through a hooked chat: a
 * hook event goes in, the core updates its store, and the test reads the card back from the deck.
 * A Stop sent without waiting leaves a card that no reply can reach, while one sent with
 * HookWait::First stays connected and opens the card to replies, so many tests send both in that
 * order. The state is reached through test.lock(), taken afresh for each step and not kept across
 * a hook event.
 */
#include "core/deck/finished_cards.h"

#include <gmock/gmock.h>

#include "base/files.h"
#include "base/paths.h"
#include "base/utility.h"
#include "core/deck/cards.h"
#include "core/deck/rereads.h"
#include "core/deck/turn_card.h"
#include "core/messages/prose.h"
#include "core/replies/answers.h"
#include "core/replies/hook_events.h"
#include "core/sessions/hook_chats.h"
#include "core/sessions/state.h"
#include "core/store/cards.h"
#include "tests/support/core/hooked_chat.h"
#include "tests/support/core/test_core.h"
#include "tests/support/eventually.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::deck {
namespace {

using testing::ElementsAre;

// The id is "c" for each card made here, which is why the tests that fill CardState by hand key
// their records and rereads by "c".
Card turn_card(std::string_view message, Replies replies = Replies::Possible) {
    return finished_turn_card("c", Timestamp(), "chat", message, replies);
}

// A question that can be answered by yes gets a button that sends the yes at once, with the no
// among the quick replies and "done" moved to the secondary buttons. A plain statement such as
// "Built." has it the other way round, with "reply" as the secondary button.
TEST(TurnCard, ItsButtonsFollowTheMessage) {
    const auto yes_or_no = turn_card("Built. Should I deploy now?");
    EXPECT_EQ(yes_or_no.primary, (Primary{.label = "Yes, go ahead", .send = "Yes, go ahead"}));
    EXPECT_THAT(*yes_or_no.replies, ElementsAre("No, not yet"));
    EXPECT_THAT(test::ids_of(*yes_or_no.secondary), ElementsAre("done"));

    // A question with two choices has no yes that would answer it, so the main button asks for a
    // note instead of sending fixed words.
    EXPECT_EQ(turn_card("Should I deploy or wait?").primary,
              (Primary{.label = "Reply", .needs_note = true}));
    EXPECT_THAT(test::ids_of(*turn_card("Built.").secondary), ElementsAre("reply"));
    EXPECT_EQ(turn_card("http://localhost:3000").title, "Shared a link");

    // The same kind of question as the first, but with replies impossible: the offer to say yes
    // has to go, as its words would have nowhere to arrive.
    const auto out_of_reach = turn_card("Should I deploy now?", Replies::Impossible);
    EXPECT_EQ(out_of_reach.primary, Primary{.label = "Done"});
    EXPECT_FALSE(out_of_reach.allow_note || out_of_reach.secondary || out_of_reach.sends);
}

// Whether a card is read again hangs on the digest of its message. The record says which message
// was read, and the reread entry says for which message the attempts were used up.
TEST(Rereads, AreOwedUntilTheAttemptsAreSpent) {
    auto card = turn_card("Built.");
    card.level = CardLevel::NeedsYou;
    card.summary = {.needs = "A decision"};
    CardState cards;
    // The digest has to come from the same hash that the code under test uses, or "Built." would
    // not count as the message on record.
    cards.records["c"] = {.digest = messages::short_text_hash("Built.")};
    EXPECT_TRUE(reread_due(cards, card, "Built."));
    EXPECT_TRUE(reading_job_wanted(cards, card, "Built.", ReadingPass::Again));
    EXPECT_FALSE(reading_job_wanted(cards, card, "Built.", ReadingPass::First));
    // A job for the Again pass needs the text that the record was made from; "Something else."
    // hashes differently, so it is not wanted.
    EXPECT_FALSE(reading_job_wanted(cards, card, "Something else.", ReadingPass::Again));

    // The spent mark holds for this digest alone. "Built." is no longer due, though still marked
    // as owed, while another message is due as if nothing had been tried.
    cards.rereads["c"] = {.digest = cards.records["c"].digest, .owed = true, .spent = true};
    EXPECT_FALSE(reread_due(cards, card, "Built."));
    EXPECT_TRUE(reread_due(cards, card, "Something else."));
}

class FinishedCardsTest : public testing::Test {
protected:
    // No hook stays connected after this, so on its own it leaves a card that takes no reply.
    void stop(std::string_view message) {
        chat.send("Stop", {{"last_assistant_message", message}});
    }
    // Answers the chat's current card with "skip" and a return time an hour ahead. The answer is
    // held at first, so core_undo can take it back until the held deadline has passed and a tick
    // has settled it.
    void put_off() {
        replies::core_answer(test, {chat.card().id, "skip", {}, {}, wall_now() + 1h});
    }

    // Declared before chat, which is built from this core and its home folder; members are
    // constructed in the order of declaration and destroyed in reverse.
    test::TestCore test;
    test::HookedChat chat{test.core(), test.home.path()};
};

TEST_F(FinishedCardsTest, OfferAReplyExactlyWhileOneCanArrive) {
    stop("Shall I push?");
    const auto unreachable = chat.card();
    EXPECT_EQ(unreachable.pelko_note, unreachable_notice);
    EXPECT_FALSE(unreachable.allow_note);
    // False means that the refresh left the cards as they were: the card already says that the
    // chat is out of reach.
    EXPECT_FALSE(redeliver_for_chat(test.lock(), chat.id));

    // This Stop carries no message. It changes what the existing card offers, not what the card
    // says, and its connection is kept so that it can be released below.
    const auto waiting = chat.send("Stop", {}, sessions::HookWait::First);
    EXPECT_EQ(chat.card().primary.label, "Yes, go ahead");
    EXPECT_EQ(chat.card().pelko_note, std::nullopt);

    EXPECT_TRUE(sessions::release_hook_connection(test, waiting.connection));
    // Compares the whole card, so losing the hook must undo each change that its arrival made, not
    // just the note and the button.
    EXPECT_EQ(chat.card(), unreachable);

    // These two entries are written straight into the session state, which does not touch the card
    // by itself. The redelivery that follows works out the new note and link and returns true
    // because the card changed.
    test.lock()->sessions->spare.insert(chat.id);
    test.lock()->sessions->agent_apps[chat.id] = {.app = "Claude"};
    EXPECT_TRUE(redeliver_for_chat(test.lock(), chat.id));
    EXPECT_EQ(chat.card().pelko_note, open_in_claude_notice);
    EXPECT_THAT(*chat.card().links, ElementsAre(Link{"agent", "Open in Claude"}));
}

// The draft that a reply taken back left on the card stays through a refresh, which finds nothing
// else changed.
TEST_F(FinishedCardsTest, KeepTheirDraftOnARefresh) {
    stop("Built.");
    const auto waiting = chat.send("Stop", {}, sessions::HookWait::First);
    // The reply is held, not yet delivered, which is what lets core_undo turn its note into the
    // card's draft.
    test::must(replies::core_answer(
        test, {.card_id = chat.card().id, .action = "reply", .note = "Run the tests"}));
    replies::core_undo(test);
    ASSERT_EQ(chat.card().draft, "Run the tests");
    EXPECT_FALSE(redeliver_for_chat(test.lock(), chat.id));
    EXPECT_EQ(chat.card().draft, "Run the tests");
}

// The next turn's card takes the place of the last one, and the user's words on it stay: also where
// the user put that card off after taking the reply back, as the new card shows at once.
TEST_F(FinishedCardsTest, KeepTheirDraftWhenTheNextTurnReplacesThem) {
    enum class PutOff { No, AMomentAgo, PastTheUndoWindow };
    for (const auto put_off_as : {PutOff::No, PutOff::AMomentAgo, PutOff::PastTheUndoWindow}) {
        // Adds the number of the case to a failure, as the three rounds run the same lines.
        SCOPED_TRACE(static_cast<int>(put_off_as));
        stop("Built.");
        chat.send("Stop", {}, sessions::HookWait::First);
        test::must(replies::core_answer(
            test, {.card_id = chat.card().id, .action = "reply", .note = "Run the tests"}));
        replies::core_undo(test);
        ASSERT_EQ(chat.card().draft, "Run the tests");
        if (put_off_as != PutOff::No) put_off();
        if (put_off_as == PutOff::PastTheUndoWindow) {
            // Moving the deadline to now lets the tick settle the put-off at once instead of
            // waiting out the undo window. The check that nothing is held any more proves that
            // this round differs from AMomentAgo, where the put-off is still open when the next
            // turn starts.
            test.lock()->store.held->deadline = wall_now();
            replies::core_tick(test);
            ASSERT_FALSE(test.lock()->store.held);
        }

        chat.send("UserPromptSubmit", {{"prompt", "Go on"}});
        stop("Built again.");
        const auto card = chat.card();
        EXPECT_EQ(card.title, "Built again.");
        // The new card takes over the draft but not the return time; otherwise the new message
        // would stay away for the hour that was meant for the old one.
        EXPECT_EQ(card.return_at, std::nullopt);
        EXPECT_EQ(card.draft, "Run the tests");
        // A card left in skipped would be a second copy of the old turn's card, beside the one
        // that replaced it.
        EXPECT_TRUE(test.lock()->store.skipped.empty());
        // All rounds share one core. Without this the card and its draft would still be on the
        // deck when the next round begins, and the draft check there could pass on words left from
        // this one.
        remove_card(*test.lock(), card.id);
    }
}

// A reply that finds no Stop hook waiting says that the session ended where its hook went as its
// agent did, until a hook of the chat speaks again; else that the chat cannot be reached.
TEST_F(FinishedCardsTest, AReplyThatNoHookTakesSaysWhetherTheSessionEnded) {
    // Runs one turn whose waiting hook is released in the given way, then tries to send a reply
    // with no hook there to take it. It returns the text of the refusal, or an empty string if the
    // reply was taken, which would match none of the expected notices.
    const auto reply_after = [&](sessions::HookEnd end) {
        stop("Shall I push?");
        const auto waiting = chat.send("Stop", {}, sessions::HookWait::First);
        EXPECT_TRUE(sessions::release_hook_connection(test, waiting.connection, end));
        const auto sent =
            sessions::send_card_reply_by_hooks(test.lock(), chat.id, "Push", wall_now(), nullptr);
        return sent ? std::string() : sent.error().message;
    };
    // The three calls share one chat, so their order matters: the second leaves the session known
    // as ended, and the last shows that this no longer holds once keep_agent_of_hook has run for
    // the chat.
    EXPECT_EQ(reply_after(sessions::HookEnd::HookWent), unreachable_notice);
    EXPECT_EQ(reply_after(sessions::HookEnd::AgentEnded), session_gone_reason);
    replies::keep_agent_of_hook(test, "claude", chat.id, [] { return std::nullopt; });
    EXPECT_EQ(reply_after(sessions::HookEnd::HookWent), unreachable_notice);
}

// Keeps the order of the cards and skips those without a draft, so the size of the result is the
// number of cards that hold words.
std::vector<std::string> drafts_of(const std::vector<Card>& cards) {
    std::vector<std::string> drafts;
    for (const Card& card : cards) {
        if (card.draft) drafts.push_back(*card.draft);
    }
    return drafts;
}

// Of two cards of the chat that the next turn's card replaces, each with words of the user's, the
// one that stays holds both, once; and so does what a kill leaves on disk a moment later.
TEST(FinishedCardsOfTheNextTurn, GatherTheDraftsOfTheCardsThatTheyReplace) {
    // Uses a core of its own instead of the fixture because it is started, saves its state and is
    // killed within the test.
    test::TestCore test;
    test.start();
    const test::HookedChat chat{test.core(), test.home.path()};
    chat.send("Stop", {{"last_assistant_message", "Built."}});
    {
        // The id is read before the lock is taken, so that chat.card() is not called while this
        // block holds the state.
        const auto first_id = chat.card().id;
        auto state = test.lock();
        Card& first = *find_card(state->store, first_id);
        first.draft = "Run the tests";
        // The copy and its record are made while first still refers to a card in the store;
        // update_card comes last because it changes the store. The record is copied under the new
        // id, as records are looked up by card id.
        Card second = first;
        second.id = "c-second";
        second.draft = "And the linter";
        state->cards.records[second.id] = state->cards.records.at(first.id);
        update_card(state->store, std::move(second));
        // The cards were changed by hand, so the change has to be published for it to be saved;
        // the wait below relies on that.
        publish_core_change(test, state);
    }
    ASSERT_EQ(chat.cards().size(), 2);
    // Saving happens a little after the change, hence the polling. Once two separate drafts are
    // known to be on disk, a single joined one found after the kill can only come from the turn
    // that follows.
    ASSERT_TRUE(test::eventually([&] { return drafts_of(test.saved_state().deck).size() == 2; }));

    chat.send("Stop", {{"last_assistant_message", "Tested."}});
    // One element means that one card holds words, and both drafts are in it once, in the order of
    // their cards, with an empty line between them.
    EXPECT_THAT(drafts_of(chat.cards()), ElementsAre("Run the tests\n\nAnd the linter"));
    test.kill();
    std::vector<Card> cards;
    {
        const auto state = test.lock();
        // Copies the cards out, so that the lock is gone before they are compared.
        for (const Card& card : state->store.deck) cards.push_back(card);
    }
    EXPECT_THAT(drafts_of(cards), ElementsAre("Run the tests\n\nAnd the linter"));
}

TEST_F(FinishedCardsTest, LinkToTheFilesThatExistAndKeepThemOnARefresh) {
    const auto notes = test.home.write("notes.md", "").string();
    const auto shot = test.home.write("out/shot.png", "").string();
    // The files are written before this, as the card is made from what exists when the message
    // arrives. The message mixes a bare name, a name with no file, a relative path in parentheses
    // with a full stop after it, and an address in mid-sentence.
    stop("Wrote notes.md, gone.md and (./out/shot.png). Try https://localhost:8443/ now.");
    // This Stop has no message, so it refreshes the card; the chips and links checked below have
    // to survive it.
    chat.send("Stop", {}, sessions::HookWait::First);

    const auto card = chat.card();
    EXPECT_EQ(find_by(*card.chips, "notes.md", &Chip::label)->target, notes);
    // A name without a file keeps its chip, but the chip has no target to open.
    EXPECT_EQ(find_by(*card.chips, "gone.md", &Chip::label)->target, std::nullopt);
    // The target keeps the address as it was written, with its final slash, while the label shows
    // just the host and port.
    EXPECT_THAT(*card.links,
                ElementsAre(Link{"file:" + shot, "Open shot.png"},
                            Link{"url:https://localhost:8443/", "Open localhost:8443"}));
}

TEST_F(FinishedCardsTest, AFileWithAChipHasNoLinkHoweverItsPathIsSpelled) {
    const auto notes = test.home.write("notes.md", "");
    // The two dots belong to the name and are not a step to the parent folder, so a plain search
    // for ".." in the path would wrongly turn this file away.
    const auto versions = test.home.write("v1..2.txt", "");
    const auto todo = test.home.write("todo.md", "");
    test.home.write("sub/other.md", "");
    // Three spellings are covered: a detour through a folder, an absolute path and a leading "./".
    // The file in sub was written so that the detour passes through a folder that exists.
    stop(fmt::format("Wrote sub/../notes.md, {} and ./v1..2.txt.", todo.native()));
    chat.send("Stop", {}, sessions::HookWait::First);

    const auto card = chat.card();
    EXPECT_EQ(find_by(*card.chips, "notes.md", &Chip::label)->target,
              paths::real_path(notes)->native());
    EXPECT_EQ(find_by(*card.chips, "todo.md", &Chip::label)->target,
              paths::real_path(todo)->native());
    EXPECT_EQ(find_by(*card.chips, "v1..2.txt", &Chip::label)->target,
              paths::real_path(versions)->native());
    // Each file already has a chip, so there is no list of links at all, not an empty one.
    EXPECT_EQ(card.links, std::nullopt);
}

TEST_F(FinishedCardsTest, EachFileShowsOnceAndAChipOpensTheFileThatItsTitleNames) {
    const auto spaced = test.home.write("my notes.md", "");
    // A decoy: "notes.md" is also the end of "my notes.md", and since this file exists, a chip for
    // the last word alone would open the wrong file.
    test.home.write("notes.md", "");
    const auto dot = test.home.write("dot.md", "");
    const auto tool = test.home.write("tool.py", "");
    const auto report = test.home.write("report.pdf", "");
    // A second folder, outside the chat's own, so that link.md leads out of the home folder.
    test::Scratch elsewhere;
    const auto shared = elsewhere.write("shared.md", "");
    test::must(files::create_link(shared, test.home.path() / "link.md"));
    // The long path comes back to where it started: each "sub/.." cancels out, the next ".." goes
    // to the parent of the home folder, and the folder's own name leads back in, to dot.md.
    stop(
        fmt::format("Wrote `my notes.md`, sub/../sub/../../{}/dot.md and link.md, ran "
                    "`python3 tool.py` and `open report.pdf`.",
                    test.home.path().filename().native()));
    chat.send("Stop", {}, sessions::HookWait::First);

    const auto card = chat.card();
    // Gives "no chip" where the label has none, so that this cannot be confused with an empty
    // target, which means a chip without a file.
    const auto target = [&](std::string_view label) {
        const auto* chip = find_by(*card.chips, label, &Chip::label);
        return chip ? chip->target : std::optional<std::string>("no chip");
    };
    EXPECT_EQ(target("notes.md"), "no chip");
    EXPECT_EQ(target("dot.md"), paths::real_path(dot)->native());
    // The link would open it, and the chip does instead.
    EXPECT_EQ(target("link.md"), paths::real_path(shared)->native());
    // The words of a command name files, as any others do.
    EXPECT_EQ(target("tool.py"), paths::real_path(tool)->native());
    EXPECT_THAT(*card.links, ElementsAre(Link{"file:" + spaced.native(), "Open my notes.md"},
                                         Link{"file:" + report.native(), "Open report.pdf"}));
}

TEST_F(FinishedCardsTest, ANoticeTakesAReplyOnceTheChatIsBack) {
    test.add_session(chat.id);
    post_undelivered_reply(test.lock(), chat.id, "It is gone.", "hi", wall_now());
    post_undelivered_reply(test.lock(), chat.id, closed_reason, "ho", wall_now());
    // The turn's own card comes third, after the two notices, and its waiting hook makes the chat
    // reachable again.
    const auto waiting = chat.end_turn("Back again.");

    // Each keeps why its words came back; where that reads as if no reply could go, a note says
    // that one can, however often the cards are refreshed.
    for (int refresh = 0; refresh < 2; ++refresh) {
        const auto cards = chat.cards();
        ASSERT_EQ(cards.size(), 3);
        EXPECT_EQ(cards[0].body, "It is gone. What you wrote: “hi”");
        EXPECT_EQ(cards[0].primary.label, "Reply");
        EXPECT_EQ(cards[0].pelko_note, replies_again_notice);
        EXPECT_EQ(cards[1].body, "Pelko closed before your reply was sent. What you wrote: “ho”");
        // This reason tells of Pelko closing, which does not suggest that the chat is gone, so it
        // needs no note to correct it.
        EXPECT_EQ(cards[1].pelko_note, std::nullopt);
        // The second round checks the cards after this refresh, which must neither add the note
        // twice nor wear away the reason.
        redeliver_for_chat(test.lock(), chat.id);
    }

    // Out of reach once more, as its Stop hook goes, it says so in place of the reply button.
    sessions::release_hook_connection(test, waiting.connection);
    EXPECT_EQ(chat.cards()[0].pelko_note, unreachable_notice);
    EXPECT_EQ(chat.cards()[0].body, "It is gone. What you wrote: “hi”");
}

// The same for a notice whose words may have arrived.
TEST_F(FinishedCardsTest, ANoticeOfWordsThatMayHaveArrivedFollowsTheChatsReach) {
    test.add_session(chat.id);
    // Built by hand in the order title, buttons, push, because push_card is given the finished
    // card. It is made to take a reply although no hook waits, so the first redelivery has
    // something to correct and returns true.
    Card given_back = reply_failed_card(chat.id, "It did not confirm.", "hi", wall_now());
    given_back.title = unconfirmed_title;
    make_reply_card(given_back);
    // With OnNextTurn::Keep the notice outlives the card of the next turn, which end_turn brings
    // below.
    push_card(test.lock(), given_back, OnNextTurn::Keep);
    // Looks the notice up anew each time and returns a copy, as redelivery changes the card in the
    // store. It relies on the notice still being there.
    const auto notice = [&] { return *find_card(test.lock()->store, given_back.id); };

    EXPECT_TRUE(redeliver_for_chat(test.lock(), chat.id));
    EXPECT_EQ(notice().pelko_note, unreachable_notice);
    EXPECT_FALSE(notice().allow_note);

    const auto waiting = chat.end_turn("Back again.");
    EXPECT_EQ(notice().primary.label, "Reply");
    EXPECT_EQ(notice().title, unconfirmed_title);
    EXPECT_EQ(notice().body, "It did not confirm. What you wrote: “hi”");
}

// What an archive is told of the user's words on a card: a notice says by its title whether they
// may have reached the agent, and a draft was never sent, on whatever card.
TEST(HeldWords, FollowTheNoticeAndItsDraft) {
    // A draft with text decides first and gives NotSent. A draft of one space counts as none, so
    // that case falls back to its title. The title counts only for a card recorded as a notice:
    // the same unconfirmed title without a record gives None.
    const struct {
        std::string_view title;
        bool is_kept;
        std::optional<std::string> draft;
        HeldWords held;
    } cases[] = {
        {undelivered_title, true, std::nullopt, HeldWords::NotSent},
        {unconfirmed_title, true, std::nullopt, HeldWords::MayHaveReached},
        {closed_unconfirmed_title, true, " ", HeldWords::MayHaveReached},
        {closed_unconfirmed_title, true, "Then this", HeldWords::NotSent},
        {unconfirmed_title, false, "Then this", HeldWords::NotSent},
        {unconfirmed_title, false, std::nullopt, HeldWords::None},
    };
    for (const auto& entry : cases) {
        Card card = reply_failed_card("chat", "Why.", "hi", Timestamp());
        card.title = entry.title;
        card.draft = entry.draft;
        CardState cards;
        if (entry.is_kept) cards.notices[card.id] = {.keep_on_next_turn = true};
        // The difference of the two addresses is the index of the case in the table.
        EXPECT_EQ(held_words(cards, card), entry.held) << "case " << &entry - cases;
    }
}

// A Codex chat takes a reply after its agent ended, so the notice that gives words back keeps
// saying why, however often the chat's cards are refreshed.
TEST_F(FinishedCardsTest, ANoticeInAChatThatTakesAReplyKeepsItsReason) {
    test.add_session("T", AgentKind::Codex);
    // Set by hand: this is what keeps the chat open to replies although its session is then
    // reported as ended.
    test.lock()->store.sessions.find("T")->replyable = true;
    session_ended_card(test.lock(), "T", session_gone_reason, "hi", wall_now());
    // False shows that the refresh had nothing to change, so the reason in the body is not swapped
    // for a general note.
    EXPECT_FALSE(redeliver_for_chat(test.lock(), "T"));

    const auto notice = *cards_for_session(test.lock()->store, "T").front();
    EXPECT_EQ(notice.body, std::string(session_gone_reason) + " What you wrote: “hi”");
    EXPECT_EQ(notice.primary.label, "Reply");
    EXPECT_TRUE(notice.allow_note);
}

// A wake-up whose words were settled elsewhere gives back nothing: no notice says "What you wrote:
// “”" and stays until dismissed, and the turn's card is not taken away for it.
TEST_F(FinishedCardsTest, NoWordsMakeNoNotice) {
    test.add_session(chat.id);
    chat.end_turn("Done for now.");
    // Both ways of giving words back are tried with empty words, each with a reason that would
    // otherwise make a notice.
    post_undelivered_reply(test.lock(), chat.id, closed_reason, "", wall_now());
    session_ended_card(test.lock(), chat.id, session_gone_reason, "", wall_now());

    const auto cards = chat.cards();
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(cards[0].title, "Done for now.");
    // Looks past the deck, as a record marked to be kept could remain even where no card is shown.
    EXPECT_TRUE(std::ranges::none_of(test.lock()->cards.notices, [](const auto& entry) {
        return entry.second.keep_on_next_turn;
    }));
}

TEST_F(FinishedCardsTest, ACardThatWasPutOffComesBackOnlyForANewerMessage) {
    stop("One.");
    put_off();
    // The hook brings no new message, so the card takes a reply again but stays put off. Undoing
    // the put-off then clears the return time and leaves the reply open.
    chat.send("Stop", {}, sessions::HookWait::First);
    EXPECT_TRUE(chat.card().return_at && chat.card().allow_note);
    replies::core_undo(test);
    EXPECT_TRUE(!chat.card().return_at && chat.card().allow_note);

    put_off();
    // The time a second ahead makes this message newer than the card that was put off, which is
    // what brings the chat's card back before its hour is over.
    post_session_card(test.lock(), chat.id, "Two.", std::nullopt, wall_now() + 1s);
    EXPECT_EQ(test.lock()->store.deck.at(0).title, "Two.");
    EXPECT_EQ(chat.card().return_at, std::nullopt);
}

TEST_F(FinishedCardsTest, AHookThatConnectsAgainBringsTheMessageThatWasMissed) {
    stop("Before the restart.");
    // Sends the Stop of a hook that connects again, with a time in Unix milliseconds that is set
    // before or after now. A minute either way is far more than the test takes, so the message is
    // clearly older or newer than the card.
    const auto renew = [&](std::string_view message, Duration after) {
        chat.send("Stop", {{"last_assistant_message", message}}, sessions::HookWait::Again,
                  std::uint64_t(unix_ms(wall_now() + after)));
    };
    renew("Of an older turn.", -1min);
    EXPECT_EQ(chat.card().title, "Before the restart.");
    renew("While it was closed.", 1min);
    EXPECT_EQ(chat.card().title, "While it was closed.");
}

}  // namespace
}  // namespace pelko::deck
