/*
 * Turns plain values into cards and messages and checks them, with no core running. A brief
 * routine's message is read into a headline, points and needs; one of another shape still gives a
 * brief card, but without those lists. An ordinary routine gets the finished-turn card instead. A
 * run that did not start gets a notice, and the agent's raw error is put into a sentence for it
 * separately. The tests share one fixed instant and one sample routine.
 */
#include "core/routines/report_card.h"

#include <gmock/gmock.h>

namespace pelko::test {
namespace {

using namespace routines;
using testing::ElementsAre;

const Timestamp now = from_unix_seconds(1'750'000'000);

// The project must come out as "shop" although the folder ends in a slash. The agent stays at its
// default, which the start errors below name as Claude Code.
Routine nightly(bool brief) {
    return {
        .id = "r-1", .name = "Nightly", .prompt = "Check", .folder = "/work/shop/", .brief = brief};
}

Card report(std::string_view message, std::optional<std::string> recap = std::nullopt) {
    return routine_report_card("c-1", now, nightly(true), "chat", message, recap);
}

TEST(RoutineReport, ReadsTheShortReportOfABriefRoutine) {
    // The line before the heading is dropped, and the heading loses its marks. "-", "*" and "1."
    // all count as bullets, with or without a carriage return. The text after "Needs you:" becomes
    // the first need, ahead of the bullets under it.
    const auto card = report(
        "I looked at everything.\n\n## **Nightly check**\n- First\n* Second\r\n1. Third\n"
        "**Needs you: check the failing test**\n- Merge it\n2) Tag it\n",
        "While you were away: 1 needs you.");
    EXPECT_EQ(card.kind, CardKind::Brief);
    EXPECT_EQ(card.title, "Nightly check");
    EXPECT_THAT(*card.points, ElementsAre("First", "Second", "Third"));
    EXPECT_THAT(*card.needs, ElementsAre("check the failing test", "Merge it", "Tag it"));
    EXPECT_EQ(card.body, "While you were away: 1 needs you.");
    EXPECT_EQ(card.project, "shop");
    EXPECT_EQ(card.session_title, "Nightly");
    EXPECT_EQ(card.routine, (RoutineTag{.id = "r-1", .name = "Nightly"}));
    EXPECT_EQ(card.links, (std::vector<Link>{{"thread", "Open the full report"}}));
    EXPECT_EQ(card.primary, Primary{.label = "Done"});

    // "none" gives a list that is present but empty, unlike the missing list of a message that is
    // no brief. Without a recap there is no body.
    const auto none = report("All quiet\n- Nothing broke\n---\nNeeds you: none\n");
    EXPECT_THAT(*none.needs, testing::IsEmpty());
    EXPECT_EQ(none.body, std::nullopt);
}

TEST(RoutineReport, FallsBackToTheSummaryOfAMessageOfAnotherShape) {
    std::string long_point = "Headline\n-";
    // The first " w" supplies the space after the dash, so this is one bullet of 31 words.
    for (int word = 0; word < 31; ++word) long_point += " w";
    const char* not_briefs[] = {
        "Headline\n- 1\n- 2\n- 3\n- 4\n- 5\n- 6",    "Results:\n- one\n- two", "- one\n- two",
        "Headline\n- one\nNeeds you:\nnot a bullet", "Headline\n1.5 GB used",
    };
    for (const char* message : {not_briefs[0], not_briefs[1], not_briefs[2], not_briefs[3],
                                not_briefs[4], long_point.c_str()}) {
        const auto card = report(message);
        // The kind follows the routine's brief setting, not the message's shape.
        EXPECT_EQ(card.kind, CardKind::Brief) << message;
        EXPECT_EQ(card.points, std::nullopt) << message;
        EXPECT_EQ(card.needs, std::nullopt) << message;
    }
}

TEST(RoutineReport, AnOrdinaryRoutineGetsTheFinishedTurnCardWithItsRecapFirst) {
    const auto card =
        routine_report_card("c-1", now, nightly(false), "chat", "Done. I fixed the build.",
                            "Nothing new happened while you were away.");
    EXPECT_EQ(card.kind, CardKind::Finished);
    EXPECT_EQ(card.links->front(), (Link{"thread", "Open the full report"}));
    EXPECT_THAT(*card.body, testing::StartsWith("Nothing new happened while you were away."));
    EXPECT_EQ(card.routine->name, "Nightly");
}

TEST(RoutineNotice, TellsWhyTheRoutineDidNotRun) {
    auto routine = nightly(false);
    const auto notice = routine_not_run_notice("c-2", now, routine, "Why.", "chat");
    EXPECT_EQ(notice.title, "Nightly did not run.");
    EXPECT_EQ(notice.body, "Why.");
    EXPECT_EQ(notice.primary.label, "Try again");
    EXPECT_EQ(notice.routine, (RoutineTag{.id = "r-1", .name = "Nightly", .failed = true}));
    EXPECT_EQ(notice.links->size(), 1u);

    // A blank folder gives no project, and a missing chat gives neither a link nor a session id.
    routine.folder = " ";
    const auto without_chat = routine_not_run_notice("c-3", now, routine, "Why.", std::nullopt);
    EXPECT_EQ(without_chat.links, std::nullopt);
    EXPECT_EQ(without_chat.session_id, std::nullopt);
    EXPECT_EQ(without_chat.project, std::nullopt);
}

TEST(RoutineNotice, PutsAStartErrorInTheUsersWords) {
    auto routine = nightly(false);
    EXPECT_EQ(
        agent_start_error_message(routine, "Please run /login"),
        "Claude Code is not signed in. Run `claude auth login` in a terminal, then try again.");
    routine.agent = AgentKind::Codex;
    EXPECT_EQ(agent_start_error_message(routine, "not authenticated"),
              "Codex is not signed in. Run `codex login` in a terminal, then try again.");
    // The sentence names the routine's own folder, as it is written there, not the path in the
    // error.
    EXPECT_EQ(agent_start_error_message(routine, "/x is not a folder"),
              "The folder /work/shop/ is not there any more.");
    EXPECT_EQ(agent_start_error_message(routine, "  Something else. "), "Something else.");
}

}  // namespace
}  // namespace pelko::test
