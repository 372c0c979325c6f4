/*
 * Checks whether short generated wording is backed by the text it refers to. `detail_terms` picks
 * out the quoted and technical words, `is_grounded` wants them in the source as written, and
 * `label_backed_by_sentence` allows rewording but no new details. The last test decides which
 * messages count as short and plain.
 */
#include "core/messages/grounding.h"

#include <gmock/gmock.h>

#include "core/messages/markdown.h"

namespace pelko::messages {
namespace {

TEST(DetailTerms, AreWhatIsQuotedAndThenTheTechnicalWords) {
    // At 41 bytes this is too long for a term in single quotes, which may also be apostrophes, but
    // not for one in double quotes.
    const std::string long_phrase = "a phrase that runs on for forty-one bytes";
    // Quoted terms come before technical words, so a quoted path is listed twice. An apostrophe
    // inside a word opens no quotation.
    const std::pair<std::string, std::vector<std::string_view>> cases[] = {
        {"Merge 'feature/login' into main", {"feature/login", "feature/login"}},
        {"don't say it's over", {}},
        {"say 'it's done' now", {"it's done"}},
        {"'" + long_phrase + "'", {}},
        {"\"" + long_phrase + "\"", {long_phrase}},
        {"an \"\" empty pair", {}},
        {"“curly” and \"open and `code`", {"code", "curly"}},
        {"PR #42, (README.md) .env foo. snake_case x 7 pr2's",
         {"#42", "README.md", "snake_case", "7", "pr2"}},
    };
    for (const auto& [text, terms] : cases) EXPECT_EQ(detail_terms(text), terms) << text;
}

TEST(Grounding, NeedsEveryTermAsItIsWritten) {
    EXPECT_TRUE(is_grounded("All is well", ""));
    // #42 is found within PR#42, and the backticks around `fix` are not part of the term. Case
    // does matter here, as the README line shows.
    EXPECT_TRUE(is_grounded("Merge #42 of `fix`", "I opened PR#42 with the fix."));
    EXPECT_FALSE(is_grounded("Merge #42 and #43", "I opened #42."));
    EXPECT_FALSE(is_grounded("Open README.md", "See readme.md."));
}

TEST(LabelCheck, LetsALabelRewordItsSentenceButNotAddToIt) {
    // Unlike grounding, a label may change the case of a name. Terms must match whole, so 000 is
    // not backed by 1,000. A range such as #3-#5 needs #4 in the sentence too, or the same range
    // with either dash. Twelve numbers written out no longer back a range, and a range of bare
    // numbers is not spelled out at all.
    const std::tuple<std::string_view, std::string_view, bool> cases[] = {
        {" ", "Yes, merge", false},
        {"Ship it", "Yes, merge", true},
        {"Open readme.MD", "Open **README.md** first", true},
        {"Open \"README.md\"", "Open ~~_README.md_~~.", true},
        {"Fix init_", "Fix __init__", false},
        {"Ship py3.12", "Ship py3.12.1 today", false},
        {"Merge pr2", "pr2—the fix", true},
        {"Merge #42", "Merge PR#42", true},
        {"Merge PR#42", "Merge PR #42", true},
        {"Pay 000", "Pay 1,000", false},
        {"Close #12", "Close #12/#13", true},
        {"Close #13/#12", "Close #12, then reopen #13", true},
        {"Use 16:9/4:3", "Use 16:9 or 4:3", true},
        {"Edit src/main", "Edit src and main", false},
        {"Close #1&#9", "Close #1 then #9", true},
        {"Bump foo_bar+baz_qux", "bump baz_qux and then foo_bar", true},
        {"Bump foo_bar+baz_qux", "bump foo_bar, then baz_qux", true},
        {"Bump foo_bar+baz_qux", "bump foo_bar then baz_qux", false},
        {"\"git push --force\"", "I can run `git push --force` now", true},
        {"\"git push --force\"", "run git push now --force", false},
        {"Close #3-#5", "Close #3, #4 and #5", true},
        {"Close #3-#5", "Close #3 and #5", false},
        {"Run step08–step10", "Run step08 step09 step10", true},
        {"Close #1-#20", "Close #1–#20", true},
        {"Close #1-#12", "#1 #2 #3 #4 #5 #6 #7 #8 #9 #10 #11 #12", false},
        {"Pages 3-5", "Pages 3–5", true},
        {"Pages 3-4", "Pages 3 and 4", false},
    };
    for (const auto& [label, sentence, is_backed] : cases) {
        EXPECT_EQ(label_backed_by_sentence(label, sentence), is_backed)
            << label << " | " << sentence;
    }
}

TEST(PlainMessage, IsShortAndHasNoListOrTable) {
    // The limit is 200 characters of plain text: 199 letters and the é fit, since the é counts
    // once and the asterisks not at all. A number with a point makes a list only at the start of a
    // line, indented or not.
    const std::pair<std::string, bool> cases[] = {
        {"Step 2. Do it", true},
        {"Next:\n  2. Do it", false},
        {"- one", false},
        {"| a | b |", false},
        {"**" + std::string(199, 'a') + "é**", true},
        {std::string(201, 'a'), false},
    };
    for (const auto& [message, is_plain] : cases)
        EXPECT_EQ(is_plain_message(message), is_plain) << message;
}

}  // namespace
}  // namespace pelko::messages
