/*
 * Checks how a tool request becomes the card that asks the user about it: the title and detail
 * drawn from the tool's name and input, the mark on a risky command, and the options of a
 * question. Each test passes a tool name and raw JSON through card_for, which parses the input and
 * calls request_card with the scratch project as the working folder. What is on disk there
 * matters, as the wording for a write depends on whether its file exists.
 */
#include "core/deck/request_cards.h"

#include <gtest/gtest.h>

#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::deck {
namespace {

class RequestCardsTest : public testing::Test {
protected:
    // The input has to be valid JSON, as the parse goes through must. The result stays optional,
    // because request_card may give no card.
    std::optional<Card> card_for(std::string tool, std::string_view input) {
        return request_card({.chat_id = "chat",
                             .cwd = project.path(),
                             .tool_name = std::move(tool),
                             .input = test::must(json::parse(input))},
                            Timestamp());
    }

    test::Scratch project;
};

TEST_F(RequestCardsTest, NameTheActionAndShowItsSubject) {
    // This file exists, so writing to it reads "Replace", while new.txt does not and reads
    // "Create". The path goes in absolute and is shown relative to the project.
    const auto notes = project.write("docs/notes.txt", "old").string();
    const auto of_notes = R"({"file_path":")" + notes + "\"}";
    // An empty description gives way to the prompt. "mcp__a__b__c" is split after the server name
    // only, so the tool is "b__c"; "mcp__db" has no tool part and keeps its full name. A command
    // of 2001 characters is cut to 1999 and an ellipsis, 2000 in all.
    const std::tuple<std::string, std::string, std::string, std::optional<Detail>> cases[] = {
        {"Edit", of_notes, "Edit notes.txt?", Detail{"File", "docs/notes.txt", true}},
        {"Write", of_notes, "Replace notes.txt?", Detail{"File", "docs/notes.txt", true}},
        {"Write", R"({"file_path":"new.txt"})", "Create new.txt?", Detail{"File", "new.txt", true}},
        {"Agent", R"({"description":"","prompt":"Look"})", "Start a helper agent?",
         Detail{"Task", "Look"}},
        {"apply_patch", R"({"item":"i"})", "Apply these file changes?", {}},
        {"apply_patch", "{}", "Use apply_patch?", Detail{"Input", "", true}},
        {"mcp__a__b__c", R"({"n":1})", "Use b__c from a?",
         Detail{"Input", "{\n  \"n\": 1\n}", true}},
        {"mcp__db", "{}", "Use mcp__db from db?", Detail{"Input", "", true}},
        {"Bash", R"({"command":")" + std::string(2001, 'x') + "\"}", "Run this command?",
         Detail{"Command", std::string(1999, 'x') + "…", true}},
    };
    for (const auto& [tool, input, title, detail] : cases) {
        const auto card = card_for(tool, input).value();
        EXPECT_EQ(card.title, title);
        EXPECT_EQ(card.detail, detail) << title;
    }
}

// A description that only repeats the command adds nothing and is dropped, while " List " is
// trimmed and shown. A harmless command leaves the risk mark unset instead of false.
TEST_F(RequestCardsTest, ACommandIsMarkedWhenRiskyAndDescribedWhenThatSaysMore) {
    const auto risky =
        card_for("Bash", R"({"command":"rm -rf b","description":"rm -rf b"})").value();
    EXPECT_EQ(risky.primary, (Primary{.label = "Allow once", .risky = true}));
    EXPECT_EQ(risky.body, std::nullopt);

    const auto harmless = card_for("Bash", R"({"command":"ls","description":" List "})").value();
    EXPECT_EQ(harmless.primary.risky, std::nullopt);
    EXPECT_EQ(harmless.body, "List");
}

// The first preview loses its fences although the closing one is longer and follows a carriage
// return. The second has a fence line in its middle, so the outer pair does not enclose one block
// and the text stays whole. The third is empty once unfenced, and its option still gets an id. The
// empty second question counts in "1 of 2".
TEST_F(RequestCardsTest, AQuestionShowsItsOptionsWithTheirPreviewsUnfenced) {
    const auto card = card_for("AskUserQuestion", R"({"questions":[
        {"question":" Which? ","multiSelect":true,"options":[
            {"label":"A","description":" first ","preview":"```js\nlet a;\r\n````"},
            {"label":"B","preview":"```\n1\n```\n2\n```"},
            {"preview":"~~~\n~~~"}]},
        {}]})");
    EXPECT_EQ(card->title, "Which?");
    EXPECT_EQ(card->body, "Question 1 of 2.");
    EXPECT_EQ(card->multi, true);
    EXPECT_EQ(card->options, (std::vector<CardOption>{
                                 {.id = "o1", .label = "A", .note = "first", .preview = "let a;"},
                                 {.id = "o2", .label = "B", .preview = "```\n1\n```\n2\n```"},
                                 {.id = "o3"}}));

    // The 7 is not a question object, so the card falls back to a general title and an answer in
    // the user's own words.
    const auto bare = card_for("item/tool/requestUserInput", R"({"questions":[7]})");
    EXPECT_EQ(bare->title, "The agent has a question.");
    EXPECT_EQ(bare->primary.needs_note, true);
    EXPECT_EQ(bare->secondary->at(0), (Secondary{"deny", "Don't answer"}));
}

}  // namespace
}  // namespace pelko::deck
