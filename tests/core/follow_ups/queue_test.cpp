/*
 * Checks the rules for a chat's queue of follow-up messages. apply_follow_up_action takes a queue
 * and one action and gives back either the changed queue, with word on whether the running job is
 * to be interrupted, or the reason for refusing. The tests start from the same two waiting items
 * and chain actions by feeding each resulting queue into the next. An action on an item names the
 * revision it was made for, so a chain has to keep count of the changes so far.
 */
#include "core/follow_ups/queue.h"

#include <gmock/gmock.h>

#include "tests/support/results.h"

namespace pelko::follow_ups {
namespace {

using namespace testing;
using enum FollowUpTiming;
using enum FollowUpStatus;
using test::must;

// Both items start at revision 1, and the turn id "turn" is what an urgent action has to name.
FollowUps two_waiting() {
    return {.items = {{"a", 1, "First", WhenFinished}, {"b", 1, "Second", NextStep}},
            .can_steer = true,
            .can_interrupt = true,
            .turn_id = "turn"};
}

// For actions that must succeed, in a chat that accepts follow-ups; it drops the word on
// interrupting.
FollowUps applied(FollowUps queue, const FollowUpAction& action) {
    return must(apply_follow_up_action(std::move(queue), action, true)).queue;
}

TEST(FollowUpQueue, EditsRaiseTheRevision) {
    // Item "a" goes from revision 1 to 2 by the edit and to 3 by the new timing, so the second
    // action has to name 2. "b" is still at 1, as changes to one item leave the other's revision
    // alone.
    auto queue = applied(two_waiting(), EditFollowUp{"a", 1, " New \n"});
    queue = applied(queue, RetimeFollowUp{"a", 2, NextStep});
    queue = applied(queue, RemoveFollowUp{"b", 1});
    EXPECT_THAT(queue.items, ElementsAre(FollowUp{"a", 3, "New", NextStep}));
}

TEST(FollowUpQueue, AnUrgentOneGoesFirstAndPausesTheRest) {
    auto [queue, interrupts] =
        must(apply_follow_up_action(two_waiting(), RetimeFollowUp{"b", 1, RightNow, "turn"}, true));
    EXPECT_TRUE(interrupts && queue.paused);
    EXPECT_THAT(queue.items, ElementsAre(FollowUp{"b", 2, "Second", RightNow, Stopping},
                                         FollowUp{"a", 1, "First", WhenFinished, {}, true}));

    // An item that is stopping the job can normally not be removed until it settles. With
    // interrupt_at_tool set it can, and the queue stays paused afterwards.
    auto at_tool = queue;
    at_tool.interrupt_at_tool = true;
    EXPECT_TRUE(applied(at_tool, RemoveFollowUp{"b", 2}).paused);

    // Pausing and resuming turns the urgent item back into an ordinary one: it keeps its place in
    // front, but waits for the job to finish, and its revision rises to 3 because it changed.
    pause_follow_ups(queue);
    queue = applied(queue, ResumeFollowUps{});
    EXPECT_FALSE(queue.paused);
    EXPECT_EQ(queue.items.front(), (FollowUp{"b", 3, "Second", WhenFinished}));
}

TEST(FollowUpQueue, HoldsUpToItsLimits) {
    auto queue = two_waiting();
    // Fills the queue to one below the limit, so the next item is the last that fits. The long
    // text after it is 65,536 characters once its final space is trimmed, so the length is taken
    // after trimming.
    queue.items.resize(max_follow_ups - 1);
    EXPECT_THAT(applied(queue, AddFollowUp{"Last"}).items, SizeIs(32));
    EXPECT_THAT(applied({}, AddFollowUp{std::string(65'536, 'x') + " ", WhenFinished}).items,
                SizeIs(1));
}

TEST(FollowUpQueue, RefusesWithTheReason) {
    constexpr auto settle = "Wait for the current follow-up to settle.";
    constexpr auto job_changed = "The current job changed. Check the chat before interrupting.";
    // The text of 65,530 characters is short enough on its own and fails only together with
    // "First" and "Second", which bring the total to 65,541. An item that is sending or stopping
    // blocks removal, and it does so for the other item too.
    const struct {
        FollowUpAction action;
        std::string_view error;
        // A plain function pointer that by default leaves the queue alone, so a case needs a
        // preparation only where its refusal depends on the queue's state.
        void (*prepare)(FollowUps&) = [](FollowUps&) {};
    } cases[] = {
        {AddFollowUp{" \n"}, "Write a message first."},
        {EditFollowUp{"a", 1, std::string(65'537, 'x')}, "That follow-up is too long."},
        {AddFollowUp{std::string(65'530, 'x')},
         "These follow-ups are too long. Shorten or remove one first."},
        {AddFollowUp{"x"}, "Remove a follow-up before adding another.",
         [](FollowUps& q) { q.items.resize(32); }},
        {AddFollowUp{"x"}, "This chat can only take a follow-up once it finishes.",
         [](FollowUps& q) { q.can_steer = false; }},
        {AddFollowUp{"x", RightNow, "turn"}, "This chat cannot be interrupted right now.",
         [](FollowUps& q) { q.can_interrupt = false; }},
        {AddFollowUp{"x", RightNow, "earlier"}, job_changed},
        {RetimeFollowUp{"a", 1, RightNow}, job_changed, [](FollowUps& q) { q.turn_id.reset(); }},
        {EditFollowUp{"a", 0, "x"}, changed_text},
        {EditFollowUp{"a", 1, "x"}, changed_text,
         [](FollowUps& q) { q.items[0].status = Unconfirmed; }},
        {RemoveFollowUp{"c", 1}, changed_text},
        {RemoveFollowUp{"b", 1}, settle, [](FollowUps& q) { q.items[0].status = Sending; }},
        {RemoveFollowUp{"a", 1}, settle, [](FollowUps& q) { q.items[0].status = Stopping; }},
        {ResumeFollowUps{}, changed_text},
        {ResumeFollowUps{}, "Check the chat and remove unconfirmed follow-ups first.",
         [](FollowUps& q) {
             // Pausing while an item is being sent leaves it unconfirmed, and that is what stands
             // in the way of resuming.
             q.items[1].status = Sending;
             pause_follow_ups(q);
         }},
    };
    for (const auto& [action, error, prepare] : cases) {
        auto queue = two_waiting();
        prepare(queue);
        EXPECT_EQ(test::error_of(apply_follow_up_action(queue, action, true)), error);
    }
    EXPECT_EQ(test::error_of(apply_follow_up_action(two_waiting(), AddFollowUp{"x"}, false)),
              not_accepting_text);
}

}  // namespace
}  // namespace pelko::follow_ups
