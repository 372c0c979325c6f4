#include "core/agent_files/codex/rollout_facts.h"

#include "base/clock.h"
#include "tests/core/agent_files/codex/fixtures.h"

namespace pelko::codex_files {
namespace {

// Codex writes a steer down as a user message of its words once it hands it to its model: only
// one written since the steer was sent is it, each message is one steer, and its context in tags
// is not the user's, though the user's own words may begin with a tag. It writes the message into
// its model's history before the event that tells of it, and a kill may come between the two.
TEST(RolloutFacts, TellsWhichSteersCodexHandedOnByWhatItWroteSince) {
    const auto told_as_item = [](std::string_view text, std::string_view at) {
        const json::Array content{json::Object{{"type", "text"}, {"text", text}}};
        return record("event_msg",
                      {{"type", "item_completed"},
                       {"item", json::Object{{"type", "UserMessage"}, {"content", content}}}},
                      at);
    };
    const auto sent = wall_now();
    const auto before = rfc3339(sent - 1s);
    const auto after = rfc3339(sent + 5ms);
    const struct {
        std::string rollout;
        std::vector<std::string> steers;
        std::set<size_t> handed_on;
    } cases[] = {
        {user("Fix it", after), {"Fix it"}, {0}},
        {user("Fix it", before), {"Fix it"}, {}},
        {user("Fix it", after), {"Fix it", "Fix it"}, {0}},
        {user("Fix it", after) + user("Fix it", after), {"Fix it", "Fix it"}, {0, 1}},
        {user("<b> is wrong, use <strong>", after), {"<b> is wrong, use <strong>"}, {0}},
        {user("<environment_context>Fix it</environment_context>", after), {"Fix it"}, {}},
        {history("user", "Fix it", after), {"Fix it"}, {0}},
        {history("user", "Fix it", before), {"Fix it"}, {}},
        {history("developer", "Fix it", after), {"Fix it"}, {}},
        {user_written("Fix it", after), {"Fix it", "Fix it"}, {0}},
        {user_written("Fix it", after) + history("user", "Fix it", after),
         {"Fix it", "Fix it"},
         {0, 1}},
        {history("user", "Fix it", after) + told_as_item("Fix it", after),
         {"Fix it", "Fix it"},
         {0}},
    };
    test::Scratch scratch;
    for (const auto& [lines, steers, handed_on] : cases) {
        std::vector<GivenWords> given;
        for (const auto& text : steers) given.push_back({.text = text, .since = sent});
        EXPECT_EQ(words_handed_on(scratch.write("r.jsonl", lines), given), handed_on) << lines;
    }
}

// Answers are handed on as the output of the call that asked, whatever their words.
TEST(RolloutFacts, TellsWhichAnswersCodexHandedOnByTheirCallsOutput) {
    test::Scratch scratch;
    const auto rollout =
        scratch.write("r.jsonl", call_output("call-a", R"({"answers":{"q":{"answers":["Yes"]}}})") +
                                     call_output("call-b", "aborted"));
    const std::vector<GivenWords> given{{.call_id = "call-a"}, {.call_id = "call-b"}};
    EXPECT_EQ(words_handed_on(rollout, given), std::set<size_t>{0});
}

// A turn can write far more after the words than any tail holds: the words are looked for back to
// where they could first have been written down, in a compressed rollout too.
TEST(RolloutFacts, FindsWordsHandedOnEarlyInALongTurn) {
    const auto sent = wall_now();
    const auto after = rfc3339(sent + 5ms);
    std::string later;
    while (later.size() < 3 << 20) {
        later += record("event_msg",
                        {{"type", "agent_message"}, {"message", std::string(300'000, 'x')}}, after);
    }
    const auto rollout = user("Something else", rfc3339(sent - 1s)) + call("ask", "call-a", "{}") +
                         call_output("call-a", R"({"answers":{"q":{"answers":["Yes"]}}})") +
                         user("Fix it", after) + later;
    const std::vector<GivenWords> given{{.text = "Fix it", .since = sent}, {.call_id = "call-a"}};
    test::Scratch scratch;
    EXPECT_EQ(words_handed_on(scratch.write("r.jsonl", rollout), given), (std::set<size_t>{0, 1}));
    EXPECT_EQ(words_handed_on(scratch.write("r.jsonl.zst", compressed(rollout)), given),
              (std::set<size_t>{0, 1}));
}

}  // namespace
}  // namespace pelko::codex_files
