/*
 * Checks the short lines that sum up tool calls, and the helpers that shorten paths and spot risky
 * commands. tool_activity_line makes a line from a tool's name and its JSON input; the refused and
 * failed forms are then made from that finished text alone.
 */
#include "core/messages/tools.h"

#include <gtest/gtest.h>

namespace pelko::messages {
namespace {

// A command is cut at its first line break, and 81 characters become 79 and an ellipsis, 80 in
// all. Tool names are matched with their case, so "bash" gets the general wording.
TEST(Tools, ActivityLinesReadAlikeLiveAndFromATranscript) {
    const std::array<std::string, 3> cases[] = {
        {"Bash", R"({"command":"make\r\nmake test"})", "Ran make"},
        {"Bash", R"({"command":")" + std::string(81, 'x') + "\"}",
         "Ran " + std::string(79, 'x') + "…"},
        {"Write", R"({"file_path":"/tmp/src/"})", "Wrote src"},
        {"Edit", R"({"file_path":"a/.."})", "Edited a/.."},
        {"Read", "null", "Read "},
        {"NotebookEdit", R"({"notebook_path":"/p/plot.ipynb","new_source":"x"})",
         "Edited plot.ipynb"},
        {"bash", "{}", "Used bash"},
    };
    // One parser serves all the cases, so nothing of an earlier input may show in a later line.
    json::Parser parser;
    for (const auto& [tool, input, line] : cases) {
        EXPECT_EQ(tool_activity_line(tool, *json::parse(input)), line);
        EXPECT_EQ(tool_activity_line(tool, parser.parse(input)), line);
    }
}

TEST(Tools, ARefusedOrFailedCallSaysWhatDidNotHappen) {
    struct Case {
        std::string_view line, refused, failed;
    };
    // A command that failed did run, so its line stays, but a failed edit is told as not done. A
    // verb with nothing after it is left alone.
    const Case cases[] = {
        {"Ran make", "Did not run make", "Ran make"},
        {"Edited main.cpp", "Did not edit main.cpp", "Did not edit main.cpp"},
        {"Wrote notes.txt", "Did not write notes.txt", "Did not write notes.txt"},
        {"Read a.c", "Did not read a.c", "Did not read a.c"},
        {"Opened https://example.com", "Did not open https://example.com",
         "Did not open https://example.com"},
        {"Searched for parse_args", "Searched for parse_args", "Searched for parse_args"},
        {"Used mcp", "Used mcp", "Used mcp"},
        {"Wrote", "Wrote", "Wrote"},
    };
    for (const auto& [line, refused, failed] : cases) {
        EXPECT_EQ(refused_activity_line(std::string(line)), refused);
        EXPECT_EQ(failed_activity_line(std::string(line)), failed);
    }
}

// "/apple" starts with the letters of "/app", so the match has to end at a slash.
TEST(Tools, PathsAreShownRelativeOnlyInsideTheFolder) {
    EXPECT_EQ(path_for_display("/app/docs/a.txt", "/app/"), "docs/a.txt");
    EXPECT_EQ(path_for_display("/apple/a.txt", "/app"), "/apple/a.txt");
    EXPECT_EQ(path_for_display("/app", "/app"), "/app");
}

// "form add" contains "rm" and a space, which a plain search for text would take for the command.
TEST(Tools, RiskyWordsMatchAtTheEdgesButNotInsideWords) {
    EXPECT_TRUE(risky_command_words("rm -rf build"));
    EXPECT_TRUE(risky_command_words("psql -c 'DROP TABLE users'"));
    EXPECT_FALSE(risky_command_words("npm run form add"));
}

}  // namespace
}  // namespace pelko::messages
