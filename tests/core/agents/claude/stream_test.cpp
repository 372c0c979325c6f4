/*
 * Tests how Pelko follows a Claude Code process that it runs itself. A test plays the process: it
 * emits the JSON lines that the process would print, reads back what Pelko writes to its input,
 * and checks the thread, the cards, the session state and what is saved. Order matters throughout,
 * since a note is first written or held, then taken up by an echo or a new turn, or else given
 * back on a card. The first tests follow one chat through one situation each. The later ones send
 * the same words down a table of roads and count that they end up delivered or given back exactly
 * once.
 */
#include <gmock/gmock.h>

#include "base/json/codec.h"
#include "base/utility.h"
#include "core/agents/claude/accounts.h"
#include "core/agents/claude/driven_chat.h"
#include "core/agents/claude/own_processes.h"
#include "core/agents/claude/state.h"
#include "core/agents/claude/usage.h"
#include "core/chats/completions.h"
#include "core/replies/send.h"
#include "core/replies/state.h"
#include "core/replies/stop.h"
#include "core/sessions/state.h"
#include "core/state/persisted.h"
#include "core/state/snapshot.h"
#include "core/store/cards.h"
#include "tests/support/core/own_claude_chat.h"
#include "tests/support/eventually.h"
#include "tests/support/results.h"

namespace pelko::claude {
namespace {

using namespace testing;
using test::must;

// The thread's last line while notes have been written to the process and no turn has begun with
// them yet. It goes as soon as a line from the process shows that the next turn runs.
constexpr auto waiting = "activity: Waiting for Claude to pick up your note …";

// Each test gets a core and one open chat of its own, whose running turn began with the words
// “Go”. That is why so many of the expected threads start with “user: Go”, or with a wildcard in
// its place.
class ClaudeStream : public Test {
protected:
    // By default the note is written at once and waits its turn in the process. With
    // SendMode::Interrupt the running turn is interrupted first, and Pelko holds the note until
    // that is over.
    void send(std::string_view text, SendMode mode = SendMode::NextStep) {
        must(replies::core_send_message(test, chat.id, text, mode));
    }
    /// Sends a note and gives its uuid.
    std::string queue(std::string_view text) {
        // The uuid is what an echo and the lists “cancelled” and “still_queued” name a note by. It
        // is taken from the next line Pelko wrote, so a test has to read earlier output before it
        // calls this.
        send(text);
        return std::string(chat.read_one()["uuid"].string_or());
    }
    // Takes the members of the inner object without its braces, in the single-quoted JSON that
    // these tests hand to emit.
    void answer_interrupt(const std::string& members) {
        chat.emit("{'type':'control_response','response':{'response':{" + members + "}}}");
    }
    // Takes the whole array, brackets included. Each report replaces the list before it, so a task
    // that has ended is one that is no longer named.
    void report_background_tasks(const std::string& tasks) {
        chat.emit("{'type':'system','subtype':'background_tasks_changed','tasks':" + tasks + "}");
    }

    // The core has to be declared before the chat, which is built on it: members are constructed
    // in this order and destroyed in the reverse one.
    test::TestCore test;
    test::OwnClaudeChat chat{test};
};

TEST_F(ClaudeStream, ShowsWordsToolsAndTasksAndEndsInACard) {
    // One slash command and one skill are announced, and both are offered after a “/”, which makes
    // the two completions below.
    chat.emit(
        "{'type':'system','subtype':'init','slash_commands':['compact'],'skills':['deploy']}");
    EXPECT_THAT(chats::session_completions(test, chat.id, "/"), SizeIs(2));
    // Four blocks give only two new lines at this point. The blank text is dropped, the other is
    // trimmed to “Looking.”, the read shows as under way, and the task list does not show until
    // its result arrives.
    chat.emit(
        "{'type':'assistant','message':{'content':[{'type':'text','text':' "
        "'},{'type':'text','text':' Looking. '},"
        "{'type':'tool_use','id':'1','name':'Read','input':{'file_path':'/a/b.txt'}},"
        "{'type':'tool_use','id':'2','name':'TodoWrite','input':{'todos':[{'content':'Fix','status'"
        ":'pending'}]}}]}}");
    EXPECT_THAT(chat.thread(),
                ElementsAre("user: Go", "agent: Looking.", "activity: Read b.txt …"));

    // The results end both calls: the read loses its trailing “…”, and the task list now gets its
    // line.
    chat.emit(
        "{'type':'user','message':{'content':[{'type':'tool_result','tool_use_id':'1'},"
        "{'type':'tool_result','tool_use_id':'2'}]}}");
    EXPECT_THAT(chat.thread(), ElementsAre(_, _, "activity: Read b.txt", "activity: Tasks"));
    // The single task is still pending, so the progress is none done out of one.
    EXPECT_EQ(current_snapshot(test)->state.sessions.at(0).task_progress, (TaskProgress{0, 1}));

    // A bare number, an object with no type, a message that is not an object and an answer with no
    // body must each be passed over. The checks after this loop show that the chat goes on as
    // before.
    for (const auto* odd :
         {"7", "{}", "{'type':'assistant','message':3}", "{'type':'control_response'}"})
        chat.emit(odd);
    // A hook reports the end of the turn as well. For a chat that Pelko drives, only the stream
    // may end the turn, or one turn would give two cards, so the hook gets a plain reply and adds
    // none.
    EXPECT_TRUE(chat.send("Stop", {{"last_assistant_message", "From a hook."}}).got_plain_reply());
    EXPECT_THAT(chat.cards(), IsEmpty());

    // With no note queued and no background task left, the end of the turn also closes the
    // process's input, which lets it exit.
    chat.ends_turn("It is fixed.");
    EXPECT_EQ(chat.card().title, "It is fixed.");
    EXPECT_TRUE(chat.input_is_closed());
    // An exit after a finished turn is not a failure: the session stays Finished. The chat is no
    // longer driven by the app, yet its card still takes a note, so the user can go on with it.
    chat.exits();
    EXPECT_EQ(chat.state(), SessionState::Finished);
    EXPECT_TRUE(chat.record().closed && !chat.record().app_driven && chat.card().allow_note);
}

TEST_F(ClaudeStream, WhatWasRefusedOrFailedDidNotHappen) {
    // The index of a call is also its tool id. Call 0 succeeds, 1 to 3 are refused, and 4 and 5
    // end in an error without a refusal.
    const std::pair<std::string_view, std::string_view> calls[] = {
        {"Bash", "'command':'touch 1'"},
        {"Bash", "'command':'touch 2'"},
        {"Write", "'file_path':'/srv/notes.txt','content':'x'"},
        {"Edit", "'file_path':'/srv/a.c','old_string':'1','new_string':'2'"},
        {"Edit", "'file_path':'/srv/b.c','old_string':'1','new_string':'2'"},
        {"Bash", "'command':'false'"},
    };
    for (size_t id = 0; id < std::size(calls); ++id) {
        // Doubled braces come out of fmt as single ones, so the run of them around the last
        // placeholder wraps the members in an object of their own.
        chat.emit(
            fmt::format("{{'type':'assistant','message':{{'content':[{{'type':'tool_use',"
                        "'id':'{}','name':'{}','input':{{{}}}}}]}}}}",
                        id, calls[id].first, calls[id].second));
    }
    chat.emit("{'type':'user','message':{'content':[{'type':'tool_result','tool_use_id':'0'}]}}");
    for (const auto* id : {"1", "2", "3"}) {
        // The refusal stands in “tool_result_meta”, beside the message, and is matched to its call
        // by id. “is_error” alone does not tell a refused command from one that ran and failed:
        // call 1 becomes “Did not run”, call 5 stays “Ran”.
        chat.emit(fmt::format(
            "{{'type':'user','message':{{'content':[{{'type':'tool_result','tool_use_id':'{0}',"
            "'is_error':true}}]}},'tool_result_meta':[{{'id':'{0}',"
            "'non_execution_kind':'permission-rule','permission_decision':{{'decision':'reject'}}}}"
            "]}}",
            id));
    }
    // An error without a refusal: the edit did not happen, the command ran and failed.
    for (const auto* id : {"4", "5"}) {
        chat.emit(
            fmt::format("{{'type':'user','message':{{'content':[{{'type':'tool_result',"
                        "'tool_use_id':'{}','is_error':true}}]}}}}",
                        id));
    }
    EXPECT_THAT(chat.thread(),
                ElementsAre(_, "activity: Ran touch 1", "activity: Did not run touch 2",
                            "activity: Did not write notes.txt", "activity: Did not edit a.c",
                            "activity: Did not edit b.c", "activity: Ran false"));
}

TEST_F(ClaudeStream, NotesThatTheTurnDidNotTakeBeginTheNextOne) {
    send("One");
    // Reading the line keeps the note's uuid at hand, so that it can be echoed later, after a
    // second note has been written.
    const auto one = chat.read_one();
    EXPECT_EQ(one["message"]["content"].string_or(), "One");
    send("Two");
    // The echo comes while the turn still runs, so that turn has taken up “One” and not “Two”.
    // When it ends, “Two” is still queued, which keeps the session working and the input open.
    chat.echoes(one);
    chat.ends_turn("Done.");
    send("Three");
    EXPECT_THAT(chat.thread(),
                ElementsAre("user: Go", "user: One", "queued: Two", "queued: Three", waiting));
    EXPECT_EQ(chat.state(), SessionState::Working);
    EXPECT_FALSE(chat.input_is_closed());

    // A retry shows that a new turn is under way even before it has said anything. It takes the
    // oldest queued note alone, so “Two” becomes the user's line, “Three” stays queued and the
    // waiting line goes.
    chat.emit("{'type':'system','subtype':'api_retry'}");
    EXPECT_THAT(chat.thread(), ElementsAre(_, _, "user: Two", "queued: Three"));
}

// A kill must not take with it what the process has not taken up, whether written to it or held:
// only what was held is known never to have reached Claude Code.
TEST_F(ClaudeStream, NotesAreSavedUntilClaudeTakesThemUp) {
    // Reads the file on disk and not the core's memory, since the file is all that a kill leaves
    // behind.
    const auto saved = [&] {
        return *json::from_text<Persisted>(test.home.read(".pelko/state.json"));
    };
    const auto saved_replies = [&] { return saved().pending_desktop_replies; };
    send("One");
    const auto one = chat.read_one();
    // “One” was written to the process, while “Two” is held back until the interrupted turn ends.
    // Only the interrupt itself is written here.
    send("Two", SendMode::Interrupt);
    chat.read_one();  // The interrupt.
    // A chat's notes are saved joined by a blank line, as one entry.
    EXPECT_THAT(saved_replies(), ElementsAre(Pair(chat.id, ElementsAre("One\n\nTwo"))));
    // The joined entry contains “One”, which did reach the process, so it may not be listed as
    // unsent. Once “Two” stands alone, its index 0 is listed.
    EXPECT_THAT(saved().unsent_desktop_replies, IsEmpty());

    // The echo takes “One” out of the saved notes. The queue is then written out by hand, so that
    // the file is up to date before it is read.
    chat.echoes(one);
    write_persist_queue(test);
    EXPECT_THAT(saved_replies(), ElementsAre(Pair(chat.id, ElementsAre("Two"))));
    EXPECT_THAT(saved().unsent_desktop_replies, ElementsAre(Pair(chat.id, ElementsAre(0))));
    // The end of the interrupted turn releases “Two”, which is now written to the process. It
    // stays saved until its echo arrives on the next line.
    chat.ends_turn("", true);
    chat.echoes(chat.read().at(0));
    write_persist_queue(test);
    EXPECT_THAT(saved_replies(), IsEmpty());
}

/// Sends `text` to the chat as the reply to one of its cards, and waits for that send to end.
void reply_to_card(test::TestCore& test, std::string_view chat_id, std::string text) {
    {
        // The lock is held for this block alone, because the wait below takes it again each time
        // it looks.
        auto state = test.lock();
        // The reply enters the record as held words that keep the card they answer. The send then
        // works from the entry's id and not from a copy of the text.
        const auto id = state->sessions->words.enter({.chat_id = std::string(chat_id),
                                                      .text = std::move(text),
                                                      .answered = Card{.session_title = "Tidy"},
                                                      .stage = sessions::Words::Stage::Held});
        replies::send_card_reply(test, state, id, wall_now());
    }
    // A failed assertion leaves only this helper, not the test that called it.
    ASSERT_TRUE(test::eventually([&] { return test.lock()->store.replies_in_flight.empty(); }));
}

// A follow-up that is being sent is saved in its queue alone until its send has ended. Notes in
// the same words that are not that follow-up, as a reply to a card that reached the process before
// it, are the process's to save: a kill gives each back once.
TEST_F(ClaudeStream, NotesInTheWordsOfAFollowUpThatIsBeingSentAreSavedAsNotes) {
    // Puts a follow-up in the state it has in the middle of its send, with the same words as the
    // card reply below. Telling the two apart by their text would lose one of them.
    test.lock()->chats.follow_ups[chat.id].items.push_back(
        {.id = "f", .text = "Queued", .status = FollowUpStatus::Sending});
    reply_to_card(test, chat.id, "Queued");
    send("Not queued");
    const auto saved = store_to_persisted(test.lock(), wall_now());
    // The card reply and the plain note are saved together as the process's notes, while the
    // follow-up appears only in its own queue. Each is therefore restored once.
    EXPECT_THAT(saved.pending_desktop_replies,
                ElementsAre(Pair(chat.id, ElementsAre("Queued\n\nNot queued"))));
    EXPECT_THAT(saved.follow_ups.at(chat.id).queue.items, SizeIs(1));

    const auto id = chat.id;
    test.kill();
    // Looks at the same chat in the core as it is after the kill. The two notes have come back on
    // one card, and the follow-up is still in its queue to be sent.
    const test::HookedChat restored{.core = test.core(), .id = id};
    EXPECT_THAT(restored.cards(),
                ElementsAre(Field(&Card::body,
                                  Optional(EndsWith("What you wrote: “Queued\n\nNot queued”")))));
    EXPECT_THAT(test.lock()->chats.follow_ups.at(id).items,
                ElementsAre(Field(&FollowUp::text, "Queued")));
}

TEST_F(ClaudeStream, NotesAreHeldUntilTheInterruptedTurnHasEnded) {
    // What goes out first is the request to interrupt, not the note.
    send("Instead", SendMode::Interrupt);
    EXPECT_EQ(json::to_text(chat.read_one()["request"]), R"({"subtype":"interrupt"})");
    // An interrupt is already on its way, so the second note neither sends another nor overtakes
    // the first. Nothing is written until the turn has ended.
    send("And this", SendMode::Interrupt);
    EXPECT_THAT(chat.read(), IsEmpty());

    // The turn's end releases both notes in the order they were sent. They show as the user's
    // words, above the waiting line, and the interrupted turn leaves no card.
    chat.ends_turn("", true);
    const auto written = chat.read();
    ASSERT_THAT(written, SizeIs(2));
    EXPECT_EQ(written[0]["message"]["content"].string_or(), "Instead");
    EXPECT_THAT(chat.thread(), ElementsAre("user: Go", "activity: Stopped", "user: Instead",
                                           "user: And this", waiting));
    EXPECT_THAT(chat.cards(), IsEmpty());
}

TEST_F(ClaudeStream, AStopCancelsQueuedNotesOnceThatIsPossible) {
    // The two notes are in different places when the stop comes: “Queued” has been written to the
    // process, and “Held” is still with Pelko. The stop has to give back both.
    const auto uuid = queue("Queued");
    send("Held", SendMode::Interrupt);
    chat.read();
    must(replies::core_stop_session(test, chat.id));
    // Pelko may ask the process to drop its queue only once the process has said that it can. The
    // first request therefore goes without the flag, and the answer that names the capability
    // brings a second request with it.
    EXPECT_FALSE(chat.read_one()["request"].has("cancel_queued"));
    answer_interrupt("'capabilities':['interrupt_cancel_queued_v1']");
    EXPECT_TRUE(chat.read_one()["request"]["cancel_queued"].is_true());

    // The process confirms that it dropped “Queued”. It cannot name “Held”, which never reached
    // it, so Pelko gives that one back from its own side.
    answer_interrupt("'cancelled':['" + uuid + "'],'still_queued':[]");
    chat.ends_turn("", true);
    EXPECT_THAT(chat.thread(),
                IsSupersetOf({"activity: Not sent: Queued", "activity: Not sent: Held"}));
    EXPECT_EQ(chat.thread().back(), "activity: Stopped");
    EXPECT_EQ(chat.state(), SessionState::Idle);
    EXPECT_TRUE(chat.input_is_closed());
    // Each note comes back on a card of its own with the same reason. The order of the two cards
    // is left open.
    EXPECT_THAT(
        chat.cards(),
        UnorderedElementsAre(
            Field(&Card::body, "Stopped before your note was sent. What you wrote: “Queued”"),
            Field(&Card::body, "Stopped before your note was sent. What you wrote: “Held”")));
}

TEST_F(ClaudeStream, NotesThatAnInterruptSwallowedComeBack) {
    // All three notes are written during the first turn, which then ends without taking up any of
    // them.
    queue("Lost");
    queue("Lost too");
    const auto kept = queue("Kept");
    chat.ends_turn("Done.");
    send("Urgent", SendMode::Interrupt);
    chat.read();

    // A note missing from “still_queued” is gone from the process. “Kept” is named and stays,
    // while the other two come back together on one card, joined by a blank line.
    answer_interrupt("'still_queued':['" + kept + "']");
    EXPECT_EQ(
        chat.cards().back().body,
        "It ended its turn without picking up your reply. What you wrote: “Lost\n\nLost too”");
    // The first turn had already ended, so no further end of turn is waited for: the answer to the
    // interrupt is enough to release “Urgent”.
    EXPECT_EQ(chat.read_one()["message"]["content"].string_or(), "Urgent");
    chat.says("On it.");
    EXPECT_THAT(chat.thread(),
                ElementsAre(_, "activity: Not sent: Lost", "activity: Not sent: Lost too",
                            "user: Kept", _, "user: Urgent", "agent: On it."));
}

TEST_F(ClaudeStream, AStopBeforeTheNextTurnBeganClosesTheProcess) {
    const auto uuid = queue("Next");
    chat.ends_turn("Done.");
    must(replies::core_stop_session(test, chat.id));
    // No turn is running that could still end, so this answer has to finish the stop by itself.
    // Waiting for an end of turn, as a stop in the middle of one does, would leave the process
    // open.
    answer_interrupt("'cancelled':['" + uuid + "']");
    EXPECT_TRUE(chat.input_is_closed() && chat.record().closed);
    EXPECT_THAT(chat.thread(), ElementsAre(_, "activity: Not sent: Next", "activity: Stopped"));
}

TEST_F(ClaudeStream, RequestsAreAnsweredRefusedOrWithdrawn) {
    chat.asks_permission("r1");
    EXPECT_EQ(chat.state(), SessionState::NeedsYou);
    // The approval sends the tool's input back unchanged as “updatedInput”, under the id of the
    // request that it answers.
    chat.answer({.action = "primary"});
    EXPECT_EQ(
        json::to_text(chat.read_one()["response"]),
        R"({"subtype":"success","request_id":"r1","response":{"behavior":"allow","updatedInput":{"command":"make"}}})");
    EXPECT_EQ(chat.state(), SessionState::Working);

    // A kind of request that Pelko does not know is answered with an error, so that the process is
    // not left waiting for a reply.
    chat.emit("{'type':'control_request','request_id':'r2','request':{'subtype':'hook_callback'}}");
    EXPECT_EQ(chat.read_one()["response"]["error"].string_or(),
              "Pelko does not handle this request");

    // Request ids are unique only within one process. Both chats have an “r3” here, and taking
    // back the one must leave the other's card alone.
    const test::OwnClaudeChat other(test, "other");
    chat.asks_permission("r3");
    other.asks_permission("r3");
    chat.emit("{'type':'control_cancel_request','request_id':'r3'}");
    EXPECT_THAT(chat.cards(), IsEmpty());
    // A request that was taken back needs no answer, so nothing may be written for it.
    EXPECT_THAT(chat.read(), IsEmpty());
    EXPECT_THAT(other.cards(), SizeIs(1));

    // A stop while a request waits answers that request: it is denied, and “interrupt” ends the
    // turn with it.
    must(replies::core_stop_session(test, other.id));
    EXPECT_EQ(
        json::to_text(other.read().at(0)["response"]["response"]),
        R"({"behavior":"deny","message":"The user stopped this from Pelko.","interrupt":true})");
    EXPECT_THAT(other.cards(), IsEmpty());

    // A window where the user was typing on a card that waited when the process ended says that
    // its session ended; of one that Claude Code took back, it says nothing of the kind.
    chat.asks_permission("r4");
    // This local hides the constant of the same name. The id is kept because the card is gone once
    // the process has exited.
    const auto waiting = chat.card().id;
    chat.exits(1);
    const auto left = test.lock()->store.left_cards;
    EXPECT_THAT(left, Contains(LeftCard{waiting, CardLeaving::SessionEnded}));
    // The cards answered or withdrawn earlier in this test must not carry this reason, so exactly
    // one may.
    EXPECT_EQ(std::ranges::count(left, CardLeaving::SessionEnded, &LeftCard::why), 1);
}

TEST_F(ClaudeStream, APlanGivenOnlyInWordsIsTheOneTheCardShows) {
    // As Claude Code streams them: the words, the call, then its request with the input as it is.
    const auto ask = [&](std::string_view id, std::string_view input) {
        // Emits the call and then the request for it, tied together by the tool id and carrying
        // the same input, and gives the card that results.
        chat.emit(
            fmt::format("{{'type':'assistant','message':{{'content':[{{'type':'tool_use',"
                        "'id':'{0}','name':'ExitPlanMode','input':{1}}}]}}}}",
                        id, input));
        chat.emit(
            fmt::format("{{'type':'control_request','request_id':'r-{0}','request':{{"
                        "'subtype':'can_use_tool','tool_name':'ExitPlanMode','input':{1},"
                        "'tool_use_id':'{0}'}}}}",
                        id, input));
        return chat.card();
    };
    // These words come before another tool call, so they are not part of the plan. Only the two
    // messages after the call to Bash are, joined by a blank line.
    chat.says("Let me look.");
    chat.emit(
        "{'type':'assistant','message':{'content':[{'type':'tool_use','id':'ls',"
        "'name':'Bash','input':{'command':'ls'}}]}}");
    chat.says("1. Write notes.txt.");
    chat.says("2. Check them.");
    EXPECT_EQ(ask("p1", "{}").detail->text, "1. Write notes.txt.\n\n2. Check them.");
    chat.answer({.action = "primary"});
    // The plan found in the words is for the card alone. The input goes back as it came, still
    // empty.
    EXPECT_EQ(json::to_text(chat.read_one()["response"]["response"]["updatedInput"]), "{}");

    // A plan in the call itself takes precedence over words said earlier.
    EXPECT_EQ(ask("p2", "{'plan':'From the call.'}").detail->text, "From the call.");
    chat.answer({.action = "primary"});
    // The answer has to be read first, or the queue call on the next line would take it for the
    // note and find no uuid.
    chat.read();
    chat.emit("{'type':'user','isReplay':true,'uuid':'" + queue("Plan anew") + "'}");
    EXPECT_EQ(ask("p3", "{}").detail->text, "")
        << "no words since the user spoke, and a plan already answered before";

    chat.answer({.action = "primary"});
    chat.read();
    chat.says("1. Write notes.txt.");
    // As before “p3”, the user has spoken since the words were said. This time no answer has been
    // given to a plan since, so the words from the turn before still count and the card shows
    // them.
    chat.emit("{'type':'user','isReplay':true,'uuid':'" + queue("Go ahead") + "'}");
    EXPECT_EQ(ask("p4", "{}").detail->text, "1. Write notes.txt.") << "given the turn before";
}

TEST_F(ClaudeStream, APlanApprovalThatCannotBeSentIsShown) {
    chat.asks_permission("r1", "ExitPlanMode");
    // Closes the connection while the card still waits, so that the approval has nowhere to go.
    DrivenChat::find(test, test.lock(), chat.id)->close();
    chat.answer({.action = "primary"});
    // The user has answered and the card is dealt with, so the failure is told in the thread,
    // where it can still be seen.
    EXPECT_EQ(chat.thread().back(),
              "agent: Claude Code disconnected before the plan approval could be sent.");
}

TEST_F(ClaudeStream, BackgroundTasksKeepTheProcess) {
    // The second task does not say that it is ambient, so it counts as work under way. An ambient
    // one does not keep the process.
    report_background_tasks("[{'ambient':true},{}]");
    chat.ends_turn("Started the build.");
    // The turn is over and the session counts as finished, but the input stays open, because
    // closing it would end the process and the build with it.
    EXPECT_FALSE(chat.input_is_closed());
    EXPECT_EQ(chat.state(), SessionState::Finished);

    // The open input means that the note goes to the same process.
    chat.answer({.action = "primary", .note = "How far is it?"});
    EXPECT_EQ(chat.read_one()["message"]["content"].string_or(), "How far is it?");
    // The last task that counted has ended, but the process has not yet spoken of its result. The
    // input therefore stays open past this turn, which answers the user's note.
    report_background_tasks("[{'ambient':true}]");
    chat.ends_turn("Nearly there.");
    EXPECT_FALSE(chat.input_is_closed()) << "it has yet to tell of the task that ended";

    // The process starts this turn by itself, with no note from the user, and the session works
    // again. At its end nothing is left to wait for, so the input closes.
    chat.says("The build is done.");
    EXPECT_EQ(chat.state(), SessionState::Working);
    chat.ends_turn("The build is done.");
    EXPECT_TRUE(chat.input_is_closed());
    EXPECT_EQ(chat.card().title, "The build is done.");
}

TEST_F(ClaudeStream, ASignInFailureMarksTheAccountAndLosesNoNote) {
    const auto queued = queue("Queued");
    // The failure is recognised by its wording whatever the case of the letters: it is written in
    // capitals here and in lower case further down.
    chat.ends_turn("Please run /LOGIN", true);
    // Claude Code has read the queued note, and takes it up in a turn of its own, which fails as
    // the first did once the note is in the chat's history.
    chat.emit("{'type':'user','isReplay':true,'uuid':'" + queued + "'}");
    chat.ends_turn("Please run /LOGIN", true);
    chat.exits(1);
    // The failed turn is also recorded against the account that the chat runs under.
    EXPECT_EQ(checked_sign_in(test, terminal_account_id), SignInState::No);
    // Claude Code wrote the turn's own note into the chat's history as it echoed it, and the model
    // reads it there when the chat goes on.
    EXPECT_THAT(
        chat.cards(),
        ElementsAre(AllOf(
            Field(&Card::title, "Claude Code is not logged in."),
            Field(&Card::body,
                  "Run `claude auth login` in a terminal, then start the agent again. The message "
                  "that the turn began with is in the chat's history, and Claude Code reads it "
                  "when the chat goes on."))));
    EXPECT_THAT(chat.thread(),
                AllOf(Contains("user: Go"), Not(Contains("activity: Not sent: Go")),
                      Contains("user: Queued"), Not(Contains("activity: Not sent: Queued"))));
    // Nothing may stay in the record as still on its way, or a later start could give back words
    // that the chat's history already holds.
    EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
}

TEST_F(ClaudeStream, UsageIsNotedForTheAccount) {
    // A reset a minute ahead keeps the reported windows current for as long as the test runs.
    const auto soon = unix_seconds(wall_now()) + 60;
    const auto report = [&](std::string_view info) {
        // The argument is itself a format string whose one placeholder takes the reset time, so
        // its own braces are doubled by the callers. It is known only at run time, which fmt has
        // to be told.
        chat.emit(fmt::format("{{'type':'rate_limit_event','rate_limit_info':{{{}}}}}",
                              fmt::format(fmt::runtime(info), soon)));
        std::vector<int> percents;
        // The lookup gives a pointer into this map, so the map has to outlive it as a local.
        const auto recorded = recorded_usage(test);
        const auto* account = lookup(recorded, "terminal");
        for (const auto& window : account ? account->windows : std::vector<UsageWindow>())
            percents.push_back(window.used_percent);
        return percents;
    };
    // A use above the whole, 1.2, is out of range, and in the next line a reset time with a
    // fraction is not a whole second. Neither report is recorded, not even in part.
    EXPECT_THAT(report("'rateLimitType':'seven_day','utilization':1.2,'resetsAt':{}"), IsEmpty());
    EXPECT_THAT(report("'rateLimitType':'seven_day','utilization':0.1,'resetsAt':{}.5"), IsEmpty());
    // A share of the whole is kept as a percentage: 0.1 becomes 10.
    EXPECT_THAT(report("'rateLimitType':'seven_day','utilization':0.1,'resetsAt':{}"),
                ElementsAre(10));
    // A report may name its windows by key instead. The new one is added beside the one already
    // known, and the five-hour window comes first.
    EXPECT_THAT(report("'unifiedWindows':{{'five_hour':{{'utilization':0.42,'resetsAt':{}}}}}"),
                ElementsAre(42, 10));

    // Once a newer sign-in has been recorded, reports from this chat, which began before it,
    // change nothing: the five-hour window stays at 42 and does not go to 100.
    record_sign_in_state(test, "terminal", SignInState::Yes, claude_auth_next_seq(test));
    EXPECT_THAT(report("'rateLimitType':'five_hour','utilization':1,'resetsAt':{}"),
                ElementsAre(42, 10));

    // The failed turn's own words mark the account as used up, although the recorded windows stand
    // at 42 and 10 percent.
    chat.ends_turn("You have hit your limit.", true);
    EXPECT_TRUE(claude_account_out_of_usage(test, "terminal"));
    EXPECT_EQ(chat.card().title, "You have hit your limit.");
}

/// What the chat's cards that give these words back say, title and body.
std::vector<std::string> notices_of(Core& core, std::string_view chat_id, std::string_view text) {
    std::vector<std::string> notices;
    for (const Card& card : test::HookedChat{.core = core, .id = std::string(chat_id)}.cards()) {
        auto said = card.title + ' ' + card.body.value_or("");
        // Both parts are needed: a card may mention the words without giving them back, and
        // another may give back different ones.
        if (said.contains("What you wrote: “") && said.contains(text)) notices.push_back(said);
    }
    return notices;
}

// One way for a queued note to end. Whether it has a reason decides what the tests expect: a
// notice that carries it, or no notice at all.
struct NoteRoad {
    std::string_view name;
    /// Takes the note, which Claude Code has queued, its way.
    std::function<void(test::TestCore&, const test::OwnClaudeChat&, const std::string& uuid)> go;
    /// The reason on the notice, for a note that comes back; none for one that Claude Code took up.
    std::optional<std::string_view> reason;
};

// The roads run outside the fixture and are handed their chat, so they cannot use its method of
// the same name.
void answer_interrupt(const test::OwnClaudeChat& chat, const std::string& members) {
    chat.emit("{'type':'control_response','response':{'response':{" + members + "}}}");
}

/// The roads by which a note that Claude Code has queued is dropped, whatever the chat.
std::vector<NoteRoad> dropping_roads() {
    // Each of these has a reason, which the test of the routine's run relies on when it reads the
    // reason without checking for one.
    return {
        {"the user stops, and Claude Code drops its queue",
         [](auto& test, const auto& chat, const auto& uuid) {
             // Follows the whole course of a stop: the plain interrupt, the capability that allows
             // the second request, the uuid reported as dropped, and the end of the turn.
             must(replies::core_stop_session(test, chat.id));
             answer_interrupt(chat, "'capabilities':['interrupt_cancel_queued_v1']");
             answer_interrupt(chat, "'cancelled':['" + uuid + "'],'still_queued':[]");
             chat.ends_turn("", true);
         },
         "Stopped before your note was sent."},
        {"the process ends", [](auto&, const auto& chat, const auto&) { chat.exits(1); },
         "It ended its turn without picking up your reply."},
        {"Pelko shuts down", [](auto& test, const auto&, const auto&) { test.stop(); },
         "Pelko closed before your reply was sent."},
        {"Pelko is killed", [](auto& test, const auto&, const auto&) { test.kill(); },
         "Pelko closed before it could confirm delivery."},
    };
}

// What the user writes for a chat whose Claude Code process Pelko runs is delivered once Claude
// Code takes it up, or comes back once with the reason: never neither, and never both, and never
// again after a kill.
TEST(ClaudeNotes, EndDeliveredOrGivenBackByEveryRoad) {
    constexpr std::string_view note = "Mind the tests";
    auto roads = dropping_roads();
    roads.insert(
        roads.end(),
        {
            {"Claude Code echoes it",
             [](auto&, const auto& chat, const auto& uuid) {
                 chat.emit("{'type':'user','isReplay':true,'uuid':'" + uuid + "'}");
                 chat.ends_turn("Done.");
             },
             std::nullopt},
            {"it begins the next turn, which ends",
             [](auto&, const auto& chat, const auto&) {
                 // No echo comes on this road. That the process speaks again after its turn ended
                 // is enough to show that it took up the note.
                 chat.ends_turn("Done.");
                 chat.says("On it.");
                 chat.ends_turn("Done again.");
             },
             std::nullopt},
            // Claude Code wrote it into the chat's history as it echoed it.
            {"the turn that it begins fails for want of a sign-in",
             [](auto&, const auto& chat, const auto& uuid) {
                 chat.ends_turn("Done.");
                 chat.emit("{'type':'user','isReplay':true,'uuid':'" + uuid + "'}");
                 chat.ends_turn("Please run /login", true);
             },
             std::nullopt},
            // Claude Code goes on to the notes that it has read, each in a turn of its own.
            {"the turn before it fails for want of a sign-in, and so does its own",
             [](auto&, const auto& chat, const auto& uuid) {
                 chat.ends_turn("Please run /login", true);
                 chat.emit("{'type':'user','isReplay':true,'uuid':'" + uuid + "'}");
                 chat.ends_turn("Please run /login", true);
                 chat.exits(1);
             },
             std::nullopt},
            {"the turn before it fails for want of a sign-in, and the process ends",
             [](auto&, const auto& chat, const auto&) {
                 // Without an echo there is no sign that the process took up the note before it
                 // ended, so this one comes back, unlike on the road above.
                 chat.ends_turn("Please run /login", true);
                 chat.exits(1);
             },
             "It ended its turn without picking up your reply."},
            {"an interrupt swallows it",
             [](auto& test, const auto& chat, const auto&) {
                 // The turn has ended and the note waits for the next one. The answer's empty list
                 // then says that the process no longer has it.
                 chat.ends_turn("Done.");
                 must(replies::core_send_message(test, chat.id, "Urgent", SendMode::Interrupt));
                 answer_interrupt(chat, "'still_queued':[]");
             },
             "It ended its turn without picking up your reply."},
            {"the process ends after it took it up",
             [](auto&, const auto& chat, const auto& uuid) {
                 // Once echoed, the note counts as delivered, even though the process ends before
                 // it has replied.
                 chat.emit("{'type':'user','isReplay':true,'uuid':'" + uuid + "'}");
                 chat.exits(1);
             },
             std::nullopt},
        });
    // One core serves all the runs, started and stopped for each. The 11 roads in 3 ways give the
    // ids “road-1” to “road-33”, so that cards left by an earlier run are not counted for a later
    // one.
    test::TestCore test;
    int road_number = 0;
    // A reply to a card takes each road as well, in its own entry of the record: sent on its own,
    // and as the answer to the card, whose undo window held it.
    enum class Way { Message, CardReply, AnswerOnItsCard };
    for (const auto& road : roads)
        for (const auto way : {Way::Message, Way::CardReply, Way::AnswerOnItsCard}) {
            SCOPED_TRACE(fmt::format("{}{}", road.name,
                                     way == Way::CardReply         ? ", as a card reply"
                                     : way == Way::AnswerOnItsCard ? ", as the answer on its card"
                                                                   : ""));
            test.start();
            const auto chat_id = fmt::format("road-{}", ++road_number);
            // Also used as a number further down, where it is added to the count of notices.
            const bool taken_up = !road.reason;
            {
                const test::OwnClaudeChat chat(test, chat_id);
                std::optional<sessions::Words::Id> card_reply;
                if (way == Way::CardReply) {
                    auto state = test.lock();
                    // The lock lasts to the end of this branch, which lets the wait below take it
                    // again. The id is kept to check later that the same entry went to the
                    // process.
                    card_reply =
                        state->sessions->words.enter({.chat_id = chat_id,
                                                      .text = std::string(note),
                                                      .answered = Card{},
                                                      .stage = sessions::Words::Stage::Held});
                    replies::send_card_reply(test, state, *card_reply, wall_now());
                } else if (way == Way::AnswerOnItsCard) {
                    // The card has to be there first, since the answer below is given on it.
                    store_add_card(test.lock()->store,
                                   test::sample_reply_card("finished", chat_id));
                    chat.answer({.action = "reply", .note = std::string(note)});
                    // As the end of the undo window publishes and saves it.
                    publish_core_change(test, test.lock());
                    flush_persist_now(test);
                } else {
                    must(replies::core_send_message(test, chat_id, note, SendMode::NextStep));
                }
                // A card reply may still be on its way when its call returns. Until that has
                // ended, the process's queue and the record cannot be checked.
                ASSERT_TRUE(
                    test::eventually([&] { return test.lock()->store.replies_in_flight.empty(); }));
                const auto uuid = std::string(chat.read_one()["uuid"].string_or());
                if (way != Way::Message) {
                    // The process's note is the reply's own entry, which the reply's road let go
                    // of, and which keeps the card that it answers.
                    const auto state = test.lock();
                    const auto& queued = state->claude->processes.at(chat_id).queued;
                    EXPECT_THAT(state->replies->card_replies, IsEmpty());
                    if (card_reply) {
                        EXPECT_EQ(queued.at(0).words, *card_reply);
                    }
                    const auto* entry = state->sessions->words.find(queued.at(0).words);
                    ASSERT_TRUE(entry);
                    EXPECT_TRUE(entry->answered);
                    // The words must have moved along in one entry. A second copy would be given
                    // back a second time.
                    EXPECT_EQ(
                        std::ranges::count(state->sessions->words.entries() | std::views::values,
                                           note, &sessions::Words::Entry::text),
                        1);
                }
                {
                    // The record holds the note's words, and the process only names them.
                    const auto state = test.lock();
                    const auto& record = state->sessions->words;
                    const auto& queued = state->claude->processes.at(chat_id).queued;
                    ASSERT_THAT(queued, SizeIs(1));
                    ASSERT_TRUE(record.find(queued[0].words));
                    EXPECT_EQ(record.find(queued[0].words)->text, note);
                    // The words now count as being sent and are no longer held, so a kill cannot
                    // say that they never reached the process.
                    EXPECT_EQ(record.find(queued[0].words)->stage, sessions::Words::Stage::Sending);
                    EXPECT_EQ(record.find(queued[0].words)->chat_id, chat_id);
                }
                road.go(test, chat, uuid);
            }
            const auto notices = notices_of(test, chat_id, note);
            // Exactly one of the two must hold: 1 + 0 for a note that was taken up, 0 + 1 for one
            // given back. A lost note would make 0, and one both delivered and given back 2.
            EXPECT_EQ(taken_up + notices.size(), 1);
            if (road.reason) {
                // This matcher also accepts an empty list, so it relies on the count above to show
                // that there is a notice at all.
                EXPECT_THAT(notices, Each(HasSubstr(*road.reason)));
            }
            EXPECT_FALSE(
                std::ranges::any_of(test.lock()->sessions->words.entries(),
                                    [&](const auto& entry) { return entry.second.text == note; }))
                << "nothing of it stays on its way";

            // A kill from here on neither gives it back again nor loses its notice.
            test.kill();
            // The same sum again after a restart: a delivered note must not turn up as a notice
            // now, and a notice shown before must have been saved.
            EXPECT_EQ(taken_up + notices_of(test, chat_id, note).size(), 1);
            test.stop();
        }
}

// A request that asks several questions one card at a time: what the user wrote on the earlier ones
// reaches Claude Code with the answer to the last, or comes back once, with the reason of the way
// by which the request went.
TEST(ClaudeQuestions, EarlierNotesEndDeliveredOrGivenBackByEveryRoad) {
    constexpr std::string_view note = "The one in town";
    struct QuestionRoad {
        std::string_view name;
        std::function<void(test::TestCore&, const test::OwnClaudeChat&)> go;
        /// The reason on the notice; none for words that reach Claude Code.
        std::optional<std::string_view> reason;
    };
    const QuestionRoad roads[] = {
        {"the last question is answered",
         [](auto&, const auto& chat) {
             chat.answer({.action = "primary", .option_ids = {{"o1"}}});
         },
         std::nullopt},
        {"Claude Code takes the question back",
         [](auto&, const auto& chat) {
             chat.emit("{'type':'control_cancel_request','request_id':'q1'}");
         },
         "It took the question back before your answer reached it."},
        {"the user stops",
         [](auto& test, const auto& chat) { must(replies::core_stop_session(test, chat.id)); },
         "Stopped before your note was sent."},
        {"the process ends", [](auto&, const auto& chat) { chat.exits(1); },
         "It ended its turn without picking up your reply."},
        {"Pelko shuts down", [](auto& test, const auto&) { test.stop(); },
         "Pelko closed before your reply was sent."},
        {"Pelko is killed", [](auto& test, const auto&) { test.kill(); }, "Pelko closed before"},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        // Each road gets a core of its own here, so the chat and the request can have the same ids
        // every time.
        test::TestCore test;
        test.start();
        const test::OwnClaudeChat chat(test);
        // One request with two questions, for which Pelko shows one card after the other. Nothing
        // can be answered until both are done, so the note from the first has to be kept
        // meanwhile.
        chat.emit(
            "{'type':'control_request','request_id':'q1','request':{'subtype':'can_use_tool',"
            "'tool_name':'AskUserQuestion','input':{'questions':["
            "{'question':'Which shop?','options':[{'label':'A'}]},"
            "{'question':'Which colour?','options':[{'label':'B'}]}]}}}");
        chat.answer({.action = "primary", .option_ids = {{"o1"}}, .note = std::string(note)});
        // Makes sure that the note is waiting with the second question before the road begins.
        ASSERT_EQ(chat.card().body, "Question 2 of 2.");

        road.go(test, chat);
        // Only answers count as delivery. A denial is an answer too, but it does not contain the
        // note.
        const bool delivered = std::ranges::any_of(chat.read(), [&](const json::Value& line) {
            return json::to_text(line["response"]).contains(note);
        });
        const auto notices = notices_of(test, chat.id, note);
        // The words end in one place only, and the next check ties that place to the road: they
        // are delivered exactly when the road has no reason.
        EXPECT_EQ(delivered + notices.size(), 1);
        EXPECT_EQ(delivered, !road.reason);
        if (road.reason) {
            EXPECT_THAT(notices, Each(HasSubstr(*road.reason)));
        }
        EXPECT_FALSE(std::ranges::any_of(
            test.lock()->sessions->words.entries(),
            [&](const auto& entry) { return entry.second.text.contains(note); }))
            << "nothing of it stays on its way";
    }
}

// A routine's prompt is not the user's to have back, but a note that the user typed into the run's
// chat is, by every road that drops it.
TEST(ClaudeNotes, ANoteTypedIntoARoutinesRunComesBackWithoutItsPrompt) {
    constexpr std::string_view note = "Mind the tests";
    const auto roads = dropping_roads();
    test::TestCore test;
    int road_number = 0;
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        test.start();
        const auto chat_id = fmt::format("routine-run-{}", ++road_number);
        {
            const test::OwnClaudeChat chat(test, chat_id);
            // Marks the chat as a routine's run, so the words that opened it count as the
            // routine's prompt and not as the user's.
            test.lock()->routine_runs[chat_id] = chat_id;
            must(replies::core_send_message(test, chat_id, note, SendMode::NextStep));
            const auto uuid = std::string(chat.read_one()["uuid"].string_or());
            road.go(test, chat, uuid);
        }
        EXPECT_THAT(notices_of(test, chat_id, note), ElementsAre(HasSubstr(*road.reason)));
        // The opening quotation mark is part of what is searched for, so only a notice that starts
        // its quotation with the prompt would match.
        EXPECT_THAT(notices_of(test, chat_id, "“Go"), IsEmpty()) << "the prompt is not given back";
        // The record must be empty altogether: neither the note nor the prompt may be left on its
        // way.
        EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
        test.kill();
        // The notice outlives a kill and is not given a second time.
        EXPECT_THAT(notices_of(test, chat_id, note), SizeIs(1));
        test.stop();
    }
}

}  // namespace
}  // namespace pelko::claude
