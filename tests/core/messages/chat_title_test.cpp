/*
 * Checks that text is shortened to one line by characters, not bytes, and that a new chat's title
 * leaves out the report instruction.
 */
#include "core/messages/chat_title.h"

#include <gtest/gtest.h>

namespace pelko::messages {
namespace {

TEST(ShortenOneLine, CutsBetweenWordsUnlessThatCostsHalf) {
    EXPECT_EQ(shorten_one_line(" exactly\n\tten ", 11), "exactly ten");
    EXPECT_EQ(shorten_one_line("seven.. characters", 10), "seven..…");
    EXPECT_EQ(shorten_one_line("a äääääääääääää", 10), "a ääääääää…");
}

TEST(NewChatTitle, DropsTheReportInstructionEvenWhenItWasCutShort) {
    const auto prompt = fmt::format("Check the logs{}", report_instruction);
    EXPECT_EQ(new_chat_title(prompt), "Check the logs");
    // The prompt's own words take 14 bytes, so 66 bytes of the instruction remain and must still
    // be recognised.
    EXPECT_EQ(new_chat_title(prompt.substr(0, 80)), "Check the logs");
    EXPECT_EQ(new_chat_title("Go\n\n---\nWhen you are done, rest"),
              "Go --- When you are done, rest");
}

}  // namespace
}  // namespace pelko::messages
