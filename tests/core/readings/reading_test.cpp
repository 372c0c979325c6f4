/*
 * Checks the steps between a model's raw text and a reading that can be shown. parse_reading finds
 * the JSON and either refuses the answer or trims its members to size; fit_reading then drops what
 * the agent's message does not back or the interaction does not use; needs_without_answer tells
 * whether the result still asks for something without a way to answer. The last tests cover the
 * prompts that ask for a reading, and the cache of answers.
 */
#include "core/readings/answer_cache.h"
#include "core/readings/fit.h"
#include "core/readings/parse.h"
#include "core/readings/prompts.h"
#include "tests/core/readings/samples.h"

namespace pelko::readings {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// Both strings are member lists in single quotes; an empty kept means that only the level and
// headline remain.
struct Change {
    std::string given;
    std::string kept;
};

TEST(ParseReading, FindsTheReadingWhereverTheModelPutIt) {
    const auto json = answer_with("'unknown':1");
    for (const auto& answer : {json, "Here:\n```json\n" + json + "\n```\nDone.",
                               "{\"result\":\"\",\"structured_output\":" + json + "}",
                               std::string(R"(["needs_you","Login is fixed"])")}) {
        EXPECT_EQ(parse_reading(answer), reading_with("")) << answer;
    }
}

TEST(ParseReading, TakesAllOfAnAnswerOrNothing) {
    // One bad item spoils the whole answer: a number among the replies, or a second choice without
    // a label. So does a stray brace behind good JSON. The headline of escaped quotes is blank
    // once they are stripped, and a level must match exactly, unlike an interaction.
    const std::string answers[] = {
        "",
        " \n",
        "} {",
        "no JSON",
        answer_with("") + " and }",
        R"({"structured_output":"text"})",
        R"({"level":"Needs_You","headline":"x"})",
        answer_with("", " \\'\\' "),
        answer_with("'replies':['a',1]"),
        answer_with("'choices':[{'label':'a'},{'send':'b'}]"),
        answer_with("'reply_fallback':null"),
    };
    for (const auto& answer : answers) EXPECT_EQ(parse_reading(answer), std::nullopt) << answer;
}

TEST(ParseReading, HoldsEachMemberToWhatACardHasRoomFor) {
    const auto run = [](size_t length) { return std::string(length, 'x'); };
    // Long members are either cut or dropped. A point of 92 characters is cut to 80 with its
    // ellipsis: 2 + 77 + 1. A reply of 41, a next step of 29 or a yes of 121 goes entirely. The
    // closing !. of yes_label is stripped before its 16 characters are measured. Six choices are
    // the most, and blank ones do not count. An action keeps its why only if it is off.
    const Change cases[] = {
        {"'interaction':'Pick-One'", "'interaction':'pick_one'"},
        {"'interaction':7,'points':null", ""},
        {"'needs':' \\'one — two–three   four\\' '", "'needs':'one, two,three  four'"},
        {"'needs':'" + run(50) + ", " + run(50) + "'", "'needs':'" + run(50) + "…'"},
        {"'points':['','a " + run(90) + "']", "'points':['a " + run(77) + "…']"},
        {"'replies':['a','" + run(41) + "','b','c','d']", "'replies':['a','b','c']"},
        {"'next':['" + run(29) + "','" + run(28) + "']", "'next':['" + run(28) + "']"},
        {"'yes':'" + run(121) + "','yes_label':'" + run(17) + "','no':'" + run(41) + "'", ""},
        {"'yes_label':'" + run(16) + "!.'", "'yes_label':'" + run(16) + "'"},
        {"'verb':'öffne'", "'verb':'Öffne'"},
        {"'verb':'clean up'", ""},
        {"'choices':[{'label':' "
         "'},{'label':'a','send':'','suggested':true},{'label':'b','suggested':true},"
         "{'label':'c'},{'label':'d'},{'label':'e'},{'label':'f'},{'label':'g'}]",
         "'choices':[{'label':'a','suggested':true},{'label':'b'},{'label':'c'},{'label':'d'},"
         "{'label':'e'},{'label':'f'}]"},
        {"'actions':[{'label':'a','on':null,'why':'w','amount':'" + run(25) +
             "'},{'label':'b','on':false,'why':'w'}]",
         "'actions':[{'label':'a'},{'label':'b','on':false,'why':'w'}]"},
    };
    for (const auto& [given, kept] : cases) {
        EXPECT_EQ(json::to_text(parse_reading(answer_with(given))),
                  json::to_text(reading_with(kept)));
    }
}

TEST(FitReading, KeepsWhatTheMessageBacksAndTheInteractionUses) {
    const std::string two_choices = "'choices':[{'label':'Merge #42'},{'label':'Close it'}]";
    // A note with #7 or a detail of v9, which the message does not back, costs only itself. Other
    // parts cost more: one choice that sends dev/x, or an amount of 9 GB, takes the whole list
    // with it. Merge #4 does not pass for Merge #42. A confirm that lost its yes needs two replies
    // to stand; with one it sets reply_fallback.
    const Change cases[] = {
        {"'points':['12 tests pass','13 tests pass'],'needs':'Merge #43','next':['Merge #42','Tag "
         "v2'],"
         "'yes':'Yes','replies':['No']," +
             two_choices,
         "'points':['12 tests pass'],'next':['Merge #42']"},
        {"'interaction':'confirm','yes':'Merge #42','yes_label':'Merge #4','no':'merge "
         "#42','next':['Go'],"
         "'replies':['MERGE #42','no, not yet','Test first']",
         "'interaction':'confirm','yes':'Merge #42','no':'No, not yet','replies':['No, not "
         "yet','Test first']"},
        {"'interaction':'confirm','yes':'Merge fix/other','yes_label':'Merge','next':['Go']",
         "'interaction':'confirm'"},
        {"'interaction':'confirm','yes':'Merge fix/other','replies':['Test first']",
         "'interaction':'confirm','reply_fallback':true"},
        {"'interaction':'confirm','yes':'Merge fix/other','replies':['Test first','Wait']",
         "'interaction':'confirm','replies':['Test first','Wait']"},
        {"'interaction':'pick_one','choices':[{'label':'Merge #42','note':'Closes "
         "#7'},{'label':'Close it'}]",
         "'interaction':'pick_one'," + two_choices},
        {"'interaction':'pick_one','choices':[{'label':'a'},{'label':'b'},{'label':'c','send':'"
         "Push to dev/x'}]",
         "'interaction':'pick_one'"},
        {"'interaction':'pick_one','choices':[{'label':'a'},{'label':'" + std::string(61, 'b') +
             "'}]",
         "'interaction':'pick_one'"},
        {"'interaction':'pick_many','verb':'Run','actions':[{'label':'a','detail':'v9'},{'label':'"
         "b'}]",
         "'interaction':'pick_many','verb':'Run','actions':[{'label':'a'},{'label':'b'}]"},
        {"'interaction':'pick_many','verb':'Run','yes':'Go','actions':[{'label':'a','amount':'9 "
         "GB'},{'label':'b'}]",
         "'interaction':'pick_many','yes':'Go','no':'No, not yet','replies':['No, not yet']"},
    };
    for (const auto& [given, kept] : cases) {
        EXPECT_EQ(json::to_text(fit_reading(reading_with(given), long_message)),
                  json::to_text(reading_with(kept)));
    }
}

TEST(FitReading, AShortQuestionNeedsNoSummaryAndTakesWhateverAnswerThereIs) {
    const auto given =
        reading_with("'points':['Fixed'],'needs':'A yes','next':['Go'],'replies':['Later']");
    // The asterisks and line breaks do not hide that this is a short question, so points, needs
    // and next go, while a single reply stays even without an interaction.
    EXPECT_EQ(fit_reading(given, "Shall I **merge?**\n\n"), reading_with("'replies':['Later']"));
}

TEST(NeedsWithoutAnswer, HoldsWhenWhatIsAskedCannotBeAnswered) {
    // A next step or a written reply counts as a way to answer, but reply_fallback does not. The
    // last row has a yes but no actions to pick.
    const std::pair<std::string_view, bool> cases[] = {
        {"", false},
        {go_ahead, false},
        {"'needs':'A go-ahead'", true},
        {"'needs':'A go-ahead','next':['Merge']", false},
        {"'needs':'A name','interaction':'reply'", false},
        {"'interaction':'confirm','reply_fallback':true", true},
        {"'interaction':'pick_many','yes':'Go'", true},
    };
    for (const auto& [members, holds] : cases) {
        EXPECT_EQ(needs_without_answer(reading_with(members), long_message), holds) << members;
    }
}

TEST(Prompts, SendTheEndOfALongMessageAndSayWhatWasWrong) {
    const std::string lead = "The agent's last message:\n\n";
    // The limit counts characters, not bytes: 3999 letters and é make 4000 characters in 4001
    // bytes, and fit once the outer whitespace is gone. One more in front makes 4001, so the b
    // gives way to an ellipsis.
    const auto fitting = std::string(3999, 'a') + "é";
    EXPECT_EQ(build_user_prompt("\n" + fitting + " "), lead + fitting);
    EXPECT_EQ(build_user_prompt("b" + fitting), lead + "…" + fitting);

    EXPECT_THAT(
        build_corrective_prompt("Hi", "A yes"),
        StartsWith(lead +
                   "Hi\n\nYour previous reading said something waits on him (\"A yes\") but"));
    EXPECT_THAT(build_corrective_prompt("Hi", " "), HasSubstr("but its answer text was dropped"));
}

TEST(Prompts, TheSchemaRequiresEveryMemberOfAReadingAndThePromptExplainsIt) {
    const auto schema = test::must(json::parse(reading_schema()));
    // A default reading supplies the names, so a member added to its JSON fails here until the
    // schema and the prompt mention it.
    const auto record = json::to_value(Reading());
    json::Array names;
    for (const auto& [name, value] : record.members()) {
        names.emplace_back(name);
        EXPECT_TRUE(schema["properties"].has(name)) << name;
        EXPECT_THAT(reading_system_prompt(), HasSubstr(" " + name));
    }
    EXPECT_EQ(schema["required"], json::Value(names));
    EXPECT_FALSE(reading_system_prompt().contains('\n'));
}

TEST(AnswerCache, KeepsTheLatestAnswersOfEachAgent) {
    AnswerCache cache;
    // The loop stores one answer more than fits, which pushes out 0. Storing 2 again replaces its
    // text and pushes out nothing, so 1 is still there.
    for (size_t n = 0; n <= AnswerCache::capacity; ++n)
        cache.store(AgentKind::Claude, std::to_string(n), "old");
    cache.store(AgentKind::Claude, "2", "new");

    EXPECT_EQ(cache.find(AgentKind::Claude, "0"), std::nullopt);
    EXPECT_EQ(cache.find(AgentKind::Claude, "1"), "old");
    EXPECT_EQ(cache.find(AgentKind::Claude, "2"), "new");
    EXPECT_EQ(cache.find(AgentKind::Codex, "1"), std::nullopt);
}

}  // namespace
}  // namespace pelko::readings
