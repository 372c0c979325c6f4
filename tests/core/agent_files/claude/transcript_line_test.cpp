#include "core/agent_files/claude/transcript_line.h"

#include <gmock/gmock.h>

#include <initializer_list>
#include <span>

#include "base/files.h"
#include "base/text.h"

namespace pelko::claude_files {
namespace {

using messages::WordsShown;

/// The chosen lines of a fixture, as a transcript of them alone.
std::string lines_of(std::span<const std::string_view> lines,
                     std::initializer_list<size_t> chosen) {
    std::string text;
    for (const auto line : chosen) text += std::string(lines[line]) + "\n";
    return text;
}

/// Whether the last turn of a transcript gives the words as the user's.
struct GivenWords {
    std::string transcript;
    std::string_view words;
    bool gives;
    WordsShown shown = WordsShown::Whole;
};

void expect_last_turn_gives(std::span<const GivenWords> cases) {
    for (const auto& [text, words, gives, shown] : cases) {
        EXPECT_EQ(last_turn_gives(text, words, shown), gives) << words << " in\n" << text;
    }
}

// The real Claude Code keeps a refusal's message as the user wrote it, quotes, backslashes, line
// breaks, tabs, controls and characters beyond ASCII among them.
TEST(TranscriptLine, ARefusalsResultHoldsTheNoteAsTheUserWroteIt) {
    const auto line = files::read(Path(PELKO_DENIED_NOTE)).value();
    const std::string note =
        "Say \"no\" to C:\\temp\\new\nthen\ta tab, naïve 🙂 e\u0301 \u2764\uFE0F zwsp[\u200B] "
        "cr[\r] esc[\x1b] nbsp[\u00A0] end.";
    json::Parser parser;
    const auto record = parser.parse_within_limits(line);
    EXPECT_TRUE(tool_result_holds(record, note, WordsShown::Whole));
    EXPECT_FALSE(
        tool_result_holds(record, text::replace_all(note, "\"", "\\\""), WordsShown::Whole));
}

// What the real Claude Code wrote, line by line: a prompt, a call refused by a hook with the note
// as its message, the end of that turn, a second prompt, a command that printed the same words,
// and, from other chats, a question answered with an option and the note, a call that the user
// denied with a note and stopped the agent, for which Claude Code gives the model its own words,
// a call refused for a note that the user sent as the agent worked, in Pelko's wording, the two
// questions of one request answered with an option and a note each, and a prompt, a call refused
// with a note and a prompt that the user typed while the agent worked, which Claude Code took up
// after that refusal.
TEST(TranscriptLine, OnlyTheLastTurnsRefusalOrAnswerGivesTheUsersWords) {
    const auto fixture = files::read(Path(PELKO_TAKEN_NOTES)).value();
    const auto lines = text::lines(fixture);
    const auto transcript = [&](std::initializer_list<size_t> chosen) {
        return lines_of(lines, chosen);
    };
    const std::string note = "Say \"no\" to C:\\temp\nthen naïve 🙂 end.";
    const std::string other_end = note.substr(0, note.size() - 1) + "!";
    // A later refusal in the same turn, whose note says more than this one.
    const auto says_more =
        transcript({0, 1}) + text::replace_all(lines.at(2), "end.", "end. More.");
    const std::string two_notes = "First note. With a dot.\n\nSecond note.";
    const GivenWords cases[] = {
        // The note that a hook's refusal carried, and its start, as the words are looked for.
        {transcript({0, 1, 2}), note, true},
        {transcript({0, 1, 2}), text::first_chars(note, 12), true, WordsShown::Start},
        {transcript({0, 1, 2}), text::first_chars(note, 12), false},
        {transcript({0, 1, 2}), other_end, false},
        {says_more, note, false},
        // The same words, printed by a command.
        {transcript({4, 5, 6}), note, false},
        {transcript({4, 5, 6, 7}), "no", false},
        // The same note, refused in a turn before the one that the user began last.
        {transcript({0, 1, 2, 3, 4}), note, false},
        {transcript({0, 1, 2, 3, 4, 5, 6, 7}), note, false},
        // A question's answer gives the note after the option chosen, and the question is not it.
        {transcript({8}), note, true},
        {transcript({8}), text::first_chars(note, 12), false},
        {transcript({8}), "Which colour?", false},
        {transcript({8}), "Read the answers", false},
        {transcript({0, 1, 9, 10}), note, false},
        {transcript({0, 1, 11}), note, true},
        {transcript({0, 1, 11}), "Take that into account", false},
        // The notes on the questions of one request are the user's words together, in their order.
        {transcript({12}), two_notes, true},
        {transcript({12}), "First note. With a dot.", true},
        {transcript({12}), "Second note.", true},
        {transcript({12}), text::first_chars(two_notes, 30), true, WordsShown::Start},
        {transcript({12}), text::first_chars(two_notes, 30), false},
        {transcript({12}), "First note.", false},
        {transcript({12}), "Second note.\n\nFirst note. With a dot.", false},
        // A prompt typed as the agent worked goes to its model within the turn, with the refusal.
        {transcript({13, 14, 15, 16}), "Not that file.", true},
    };
    expect_last_turn_gives(cases);
}

// What the real Claude Code wrote for one of its own questions that the user denied from Pelko: the
// prompt, the question, its refusal with the note as the whole message, and the interruption as
// the user quit with Ctrl+C while the model answered; then, from another chat, the same question
// denied without a note, whose refusal carries Pelko's own words.
TEST(TranscriptLine, AQuestionDeniedWithANoteGivesItAndOneWithoutGivesNone) {
    const auto fixture = files::read(Path(PELKO_DENIED_QUESTION)).value();
    const auto lines = text::lines(fixture);
    const auto transcript = [&](std::initializer_list<size_t> chosen) {
        return lines_of(lines, chosen);
    };
    json::Parser parser;
    for (const size_t refusal : {2, 4}) {
        EXPECT_EQ(tool_call_results(parser.parse_within_limits(lines.at(refusal))),
                  std::vector<CallResult>({{"toolu_1_0", CallOutcome::Refused}}));
    }
    const std::string note = "Capturedword note end.";
    const GivenWords cases[] = {
        {transcript({0, 1, 2}), note, true},
        {transcript({0, 1, 2, 3}), note, true},
        {transcript({0, 1, 2, 3}), "Capturedword", true, WordsShown::Start},
        {transcript({0, 1, 2, 3}), "Capturedword", false},
        {transcript({0, 1}), note, false},
        {transcript({0, 1, 4}), note, false},
    };
    expect_last_turn_gives(cases);
}

}  // namespace
}  // namespace pelko::claude_files
