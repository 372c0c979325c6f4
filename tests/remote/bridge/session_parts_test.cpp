/*
 * Exercises the small stateful pieces that a bridge session relies on, each on its own and with no
 * connection. Where a rule depends on elapsed time, the test freezes TestClock and moves it by
 * hand, so that a lapse can be asserted at its exact second. Deck reply tokens link several tests:
 * a token issued to a device lets check_computer_payload accept a wrapped action from it, and
 * ComputerOutbox holds such a token on the asking side for the same ninety seconds. The last two
 * tests turn to recorded state, namely the send counter and the outcomes stored under a home
 * folder.
 */
#include <gmock/gmock.h>

#include "base/json/codec.h"
#include "remote/bridge/computer_rules.h"
#include "remote/bridge/handled_actions.h"
#include "remote/bridge/incoming.h"
#include "remote/bridge/session.h"
#include "tests/support/core/test_core.h"
#include "tests/support/results.h"
#include "tests/support/test_clock.h"

namespace pelko::bridge {
namespace {

using test::error_of;
using test::must;
using test::TestClock;

TEST(CoalescedJob, FoldsRequestsIntoOneRerunAndRepeatsItselfOnlyToNewcomers) {
    int runs = 0;
    // The comma operator counts the run and then yields a constant payload, so each rerun gives a
    // result equal to the one before it.
    CoalescedJob job([&](Depth) { return ++runs, wire::payload::Hello{"same"}; });
    job.schedule(Depth::Full);
    job.schedule(Depth::Full);
    // Both requests came before anyone asked for a result, so a single run answers them. An empty
    // `only_for` names no particular receivers.
    EXPECT_EQ(job.next_result().only_for, std::nullopt);
    EXPECT_EQ(runs, 1);

    job.schedule(Depth::Full);
    // The rerun produces the same payload again, which is not handed out, so next_result keeps
    // waiting and only the timeout ends the call.
    EXPECT_FALSE(with_timeout(50ms, [&] { return job.next_result(); }));

    job.schedule_for("phone");
    job.schedule_for("tablet");
    // Requests for named devices get a result even though the payload is unchanged. The two names
    // are merged into one set, so one result serves both.
    EXPECT_EQ(job.next_result().only_for, (IdSet{"phone", "tablet"}));
}

TEST(PreviewOutbox, PacesFramesAndDropsThoseOfEndedSessions) {
    TestClock clock(TestClock::Pace::Frozen);
    PreviewOutbox outbox;
    outbox.open("gone", "s1");
    outbox.open("phone", "s2");
    // Ends the session of "gone", so its frame 1 is dropped. Frame 2 is dropped too, because
    // "phone" now has "s2" open and not "older".
    outbox.keep_only({"phone"});
    outbox.send({"gone", "s1", 1});
    outbox.send({"phone", "older", 2});
    // 6 << 20 is 6,291,456 bytes. This frame leaves at once, and its size is what makes frame 4
    // wait.
    outbox.send({"phone", "s2", 3, std::string(6 << 20, 'x')});
    outbox.send({"phone", "s2", 4});
    EXPECT_EQ(outbox.next_frame().seq, 3);

    // Taken before the sender starts, so that the measured time covers its whole wait on the
    // frozen clock.
    const Instant start = steady_now();
    Channel<Duration> waited;
    TaskGroup tasks;
    tasks.spawn("sender", [&] {
        outbox.next_frame();
        waited.send(steady_now() - start);
    });
    for (int step = 0; step < 2; ++step) {
        // Joining an empty task gives the sender a turn before each step. If frame 4 were released
        // after the first 500 ms, the sender would run here in the second round and report 500 ms
        // instead of 1 s.
        tasks.spawn("let it run", [] {}).join();
        clock.advance(500ms);
    }
    EXPECT_EQ(waited.receive(), 1s);
}

TEST(SessionMemory, WatchesAndDeckTokensLapse) {
    TestClock clock(TestClock::Pace::Frozen);
    WatchedThreads threads;
    threads.watch("phone", "chat", steady_now());
    // The end is exclusive: a watch still counts at 299 s and is gone at 300 s. The time is passed
    // in, so the clock need not move.
    EXPECT_EQ(threads.watchers("chat", steady_now() + 299s), IdSet{"phone"});
    EXPECT_EQ(threads.watchers("chat", steady_now() + 300s), IdSet{});

    DeckReplyTokens tokens;
    // Issues tokens "0" to "8", one more than a device can hold. The oldest, "0", is pushed out
    // while "1" stays, so its refusal at 89 s is due to the count and not to age.
    for (int reply = 0; reply < 9; ++reply) tokens.issue("laptop", std::to_string(reply));
    clock.advance(89s);
    EXPECT_FALSE(tokens.is_fresh("laptop", "0"));
    EXPECT_TRUE(tokens.is_fresh("laptop", "1"));
    // A token counts only for the device to which it was issued.
    EXPECT_FALSE(tokens.is_fresh("desktop", "1"));
    clock.advance(1s);
    EXPECT_FALSE(tokens.is_fresh("laptop", "8"));
}

TEST(ComputerPayload, ChangesOnlyWithAFreshDeckSentJustNowAndReadsWithout) {
    namespace payload = wire::payload;
    namespace request = wire::request;
    TestClock clock(TestClock::Pace::Frozen);
    DeckReplyTokens tokens;
    // The only token in this test. Every case below comes from "loft", so a proof passes only if
    // it is "d1".
    tokens.issue("loft", "d1");

    // The defaults describe an acceptable change: it has an action id and names the receiving
    // computer, "me". Each refused case spoils one of these or the wrapping.
    const auto asked = [](wire::RpcRequest body, std::optional<std::string> action_id = "a",
                          std::string machine = "me") {
        return wire::Payload{payload::Request{"r", std::move(machine), action_id, std::move(body)}};
    };
    const auto wrapped = [](wire::Payload action, std::string proof = "d1") {
        return wire::Payload{payload::ComputerAction{
            std::move(proof), std::make_shared<const wire::Payload>(std::move(action))}};
    };
    // One request that changes something and one that only reads. The rules differ between them: a
    // change must be wrapped and timely, a read must come plain.
    const wire::RpcRequest message = request::SendMessage{"chat", "hi"};
    const wire::RpcRequest search = request::SearchSessions{"notes"};
    const std::string refresh =
        "desktop_control: Refresh the deck before controlling this computer. If it remains "
        "read-only, update Pelko on the host.";
    struct Case {
        const char* what;
        wire::Payload given;
        std::string outcome;
        // Added to the sender's time: a positive value means that the sender's clock runs ahead of
        // this one.
        Duration skew = 0s;
        std::optional<std::chrono::milliseconds> queue_delay = std::nullopt;
    };
    // A change is refused after any relay delay, even 1 ms, while a search held for an hour still
    // passes. A clock 13 s ahead is too far for a change and 12 s behind is not. A wrapped payload
    // that is no request becomes "unknown" without a refusal.
    const Case cases[] = {
        {"a wrapped message", wrapped(asked(message)), "request"},
        {"a plain message", asked(message), refresh},
        {"a message on an unknown deck", wrapped(asked(message), "guessed"), refresh},
        {"a message without an action id", wrapped(asked(message, std::nullopt)), refresh},
        {"a message for another computer", wrapped(asked(message, "a", "den")), refresh},
        {"a plain deck read", asked(request::Deck{}, std::nullopt), "request"},
        {"a wrapped deck read", wrapped(asked(request::Deck{})), refresh},
        {"a wrapped greeting", wrapped(payload::Hello{"loft"}), "unknown"},
        {"a message from a clock 13 s ahead", wrapped(asked(message)),
         "stale: The request expired. Check both computers’ clocks and try again.", 13s},
        {"a search from a clock 13 s ahead", asked(search, std::nullopt), "request", 13s},
        {"a message from a clock 12 s behind", wrapped(asked(message)), "request", -12s},
        {"a message that the relay held", wrapped(asked(message)),
         "stale: This was not sent. Your computer was offline.", 0s, 1ms},
        {"a search that the relay held", asked(search, std::nullopt), "request", 0s, 1h},
    };
    for (const Case& each : cases) {
        Received received;
        received.id = "e";
        received.from = "loft";
        received.to = "me";
        received.sent_at = rfc3339_ms(wall_now() + each.skew);
        received.payload = each.given;
        received.queue_delay = each.queue_delay;
        // The check also rewrites `received`: an accepted wrapped action is replaced by the
        // request inside it. The payload's name must therefore be read after this call.
        const auto refusal = check_computer_payload(tokens, received);
        std::string outcome(json::name_of(received.payload));
        if (refusal) {
            const auto& reply = std::get<payload::Reply>(*refusal);
            outcome = reply.error_code.value_or("") + ": " + reply.error.value_or("");
        }
        EXPECT_EQ(outcome, each.outcome) << each.what;
    }
}

TEST(ComputerOutbox, KeepsAComputersDeckReplyForNinetySecondsAndForgetsWhoStoppedWaiting) {
    TestClock clock(TestClock::Pace::Frozen);
    ComputerOutbox outbox;
    // The second reply replaces the first, so only "d2" can be read back until it lapses at 90 s.
    outbox.hold_deck_reply("loft", "d1");
    outbox.hold_deck_reply("loft", "d2");
    clock.advance(89s);
    EXPECT_EQ(outbox.deck_reply("loft"), "d2");
    EXPECT_EQ(outbox.deck_reply("den"), std::nullopt);
    clock.advance(1s);
    EXPECT_EQ(outbox.deck_reply("loft"), std::nullopt);

    const auto awaited = [](Promise<ComputerOutcome> reply, std::string card) {
        return ComputerOutbox::Awaited{std::move(reply), ComputerOutbox::AwaitedAck{card}};
    };
    Promise<ComputerOutcome> kept, dropped;
    auto waiting = kept.future();
    outbox.await("loft", "e1", awaited(std::move(kept), "c1"));
    { auto gone = dropped.future(); }
    // The future of this promise was taken and destroyed in the block above, so nobody can receive
    // the outcome. prune removes this entry and counts it, and keeps "e1", whose future lives on
    // in `waiting`.
    outbox.await("loft", "e2", awaited(std::move(dropped), "c2"));
    EXPECT_EQ(outbox.prune(), 1u);
    // An entry is found only by computer and envelope id together, and a miss leaves the entry of
    // "loft" in place. A successful take removes it, so the same id cannot be answered twice.
    EXPECT_FALSE(outbox.take("den", "e1"));
    EXPECT_FALSE(outbox.take("loft", "e2"));
    auto taken = outbox.take("loft", "e1");
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->reply.fulfil(std::nullopt));
    EXPECT_FALSE(outbox.take("loft", "e1"));
    EXPECT_EQ(waiting.wait(), ComputerOutcome(std::nullopt));
}

TEST(IncomingEnvelope, ADeckRequestReservesItsReplyCounterWithItsOwnCounter) {
    device::State state{.send_counter = 5};
    const auto from_phone = [](uint64_t counter, wire::Payload payload) {
        return crypto::Inner{.from = "phone", .counter = counter, .payload = std::move(payload)};
    };
    const auto request = [](std::string machine, wire::RpcRequest body) {
        return wire::payload::Request{.id = "r", .machine_id = std::move(machine), .body = body};
    };
    // The result is the counter set aside for the reply: send_counter goes from 5 to 6, and 6 is
    // returned.
    EXPECT_EQ(must(take_delivery(state, from_phone(1, request("me", wire::request::Deck{})), "me")),
              6u);
    EXPECT_EQ(state.send_counter, 6u);
    // The same incoming counter again is refused before anything is reserved, so send_counter
    // stays at 6.
    EXPECT_EQ(
        error_of(take_delivery(state, from_phone(1, request("me", wire::request::Deck{})), "me")),
        "replayed");
    EXPECT_EQ(state.send_counter, 6u);

    uint64_t counter = 1;
    // Each payload misses one condition: a deck of another machine, a request other than a deck,
    // and no request at all. They carry counters 2, 3 and 4, so none is taken for a replay.
    for (const wire::Payload& other : {wire::Payload(request("other", wire::request::Deck{})),
                                       wire::Payload(request("me", wire::request::AgentUsage{})),
                                       wire::Payload(wire::payload::Hello{"phone"})}) {
        EXPECT_EQ(must(take_delivery(state, from_phone(++counter, other), "me")), std::nullopt);
    }
    EXPECT_EQ(state.send_counter, 6u);
}

TEST(HandledActions, GiveTheResultAgainWithRoutinesAsTheyAreNow) {
    namespace result = wire::result;
    test::TestCore test;
    // Stores the outcome and reads it back as a repeated action would. The key is the same each
    // time, so a later record takes the place of the earlier one.
    const auto again = [&](const wire::RpcResult& first) {
        record_outcome(test.home.path(), "phone", "key", outcome_from_result(first).value());
        return handled_outcome_reply(test,
                                     lookup_outcome(test.home.path(), "phone", "key").value());
    };
    for (const wire::RpcResult& first :
         std::vector<wire::RpcResult>{result::SendMessage{}, result::NewAgent{"chat"},
                                      result::SetArchived{"undo"}, result::RunRoutine{}}) {
        EXPECT_EQ(test::must(again(first)), first);
    }
    // A deck has no outcome to record, and an outcome is found only for the device that asked.
    EXPECT_FALSE(outcome_from_result(result::Deck{}));
    EXPECT_FALSE(lookup_outcome(test.home.path(), "tablet", "key"));

    // The new core has no routine "r1", so repeating the stored success would be untrue and an
    // error is given.
    const result::CreateRoutine created{{.id = "r1"}};
    EXPECT_EQ(again(created).error().message,
              "That routine was already created and later removed.");
    const Routine renamed{.id = "r1", .name = "Renamed"};
    // The temporary from lock() ends with this statement, before `again` uses the core. The reply
    // then carries the routine as it is now, not as it was recorded.
    test.lock()->routine_list = {renamed};
    EXPECT_EQ(test::must(again(created)), wire::RpcResult(result::CreateRoutine{renamed}));
}

}  // namespace
}  // namespace pelko::bridge
