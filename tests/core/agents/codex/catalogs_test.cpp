/*
 * Feeds small JSON replies to three readers and compares what comes out: the models on offer, the
 * usage rows, and whether a card can ask a set of questions. The first two drop unusable entries
 * and keep the sound ones beside them, while one bad question refuses the whole set.
 */
#include <gmock/gmock.h>

#include "base/json/codec.h"
#include "core/agents/codex/model_catalog.h"
#include "core/agents/codex/protocol.h"
#include "core/agents/codex/rate_limits.h"
#include "tests/core/agents/codex/fake_app_server.h"

namespace pelko::codex {
namespace {

TEST(CodexModelCatalog, ReadsTheModelsThatCanBeOffered) {
    // The numeric id is not rescued by its "model", but an entry with no id at all goes by its
    // trimmed "model". The second gpt-5.1 adds no row, yet its isDefault still counts.
    const auto catalog = read_codex_model_catalog(parsed(R"({"data":[
        {"id":"gpt-5","supportedReasoningEfforts":["low",
            {"reasoningEffort":"high","description":" Slow "},"HIGH","turbo"],
         "defaultReasoningEffort":"xhigh"},
        {"id":"gpt-9","hidden":true}, {"id":7,"model":"gpt-8"}, "junk",
        {"model":" gpt-5.1 ","display_name":"Fast model"},
        {"id":"gpt-5-codex-max","displayName":""},
        {"id":"gpt-5.1","isDefault":true}]})"));
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->default_model, "gpt-5.1");
    // The default "xhigh" is not among the efforts kept, so "low" stands in. An empty displayName
    // gives a label made from the id.
    EXPECT_EQ(json::to_value(catalog->models), parsed(R"([
        {"id":"gpt-5","label":"GPT-5","older":true,"defaultEffort":"low","efforts":[
            {"effort":"low","label":"Low"},{"effort":"high","label":"High","note":"Slow"}]},
        {"id":"gpt-5.1","label":"Fast model","efforts":[]},
        {"id":"gpt-5-codex-max","label":"GPT-5 codex max","efforts":[]}])"));

    EXPECT_FALSE(read_codex_model_catalog(parsed(R"({"data":[{"id":"a","hidden":true}]})")));
}

TEST(CodexRateLimits, GivesARowForEachLimitWithASoundWindow) {
    const auto now = from_unix_seconds(1000);
    // A reset at 1000 equals `now`, so that window is already over.
    const auto rows = codex_usage_rows(parsed(R"({"rateLimitsByLimitId":{
        "codex":{"limitName":"Ignored","primary":{"usedPercent":12.6,"windowDurationMins":300,
                 "resetsAt":2000},"secondary":{"usedPercent":5,"resetsAt":1000}},
        "over":{"primary":{"usedPercent":101}},
        "spark":{"limitName":"Spark","secondary":{"usedPercent":0,"windowDurationMins":0}}}})"),
                                       now);
    // 12.6 rounds to 13; a duration of 0 becomes none, but 0 percent used still makes a row.
    EXPECT_EQ(rows,
              (std::vector<AgentUsage>{
                  {AgentKind::Codex, "ChatGPT", UsageStatus::Reported, {{300, 13, 2000, 1000}}},
                  {AgentKind::Codex, "Spark", UsageStatus::Reported, {{{}, 0, {}, 1000}}}}));

    // Without a usable window the answer is one Unavailable row, not an empty list.
    EXPECT_EQ(codex_usage_rows(parsed(R"({"rateLimits":{"primary":null}})"), now),
              (std::vector<AgentUsage>{{AgentKind::Codex, "ChatGPT", UsageStatus::Unavailable}}));
}

TEST(CodexProtocol, ACardAsksOnlyCompleteQuestionsThatAreNoSecret) {
    // The sound first question has id "a", so only `second` decides the result.
    const auto answerable = [](std::string_view second) {
        return codex_questions_answerable(parsed(
            fmt::format(R"({{"questions":[{{"id":"a","question":"A?"}},{{{}}}]}})", second)));
    };
    EXPECT_TRUE(
        answerable(R"("id":"b","question":"B?","isSecret":false,"options":[{"label":"x"}])"));
    // In order: a repeated id, a blank question, a secret in snake case, an option without a
    // label, and options that are no array.
    for (const auto* second : {R"("id":"a","question":"B?")", R"("id":"b","question":" ")",
                               R"("id":"b","question":"B?","is_secret":true)",
                               R"("id":"b","question":"B?","options":[{}])",
                               R"("id":"b","question":"B?","options":"x")"}) {
        EXPECT_FALSE(answerable(second)) << second;
    }
    EXPECT_FALSE(codex_questions_answerable(parsed(R"({"questions":[]})")));
}

}  // namespace
}  // namespace pelko::codex
