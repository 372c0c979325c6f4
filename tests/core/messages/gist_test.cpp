/*
 * Checks how a message is boiled down to a headline and an optional detail, along with the text
 * helpers for that: splitting sentences, shortening, hashing and turning Markdown into plain text.
 * `expect_all` runs one table format through either `message_gist` or `finished_turn_summary`,
 * which share a signature. The helpers are tested first, so a failure there may explain later ones
 * in the gists.
 */
#include "core/messages/gist.h"

#include <gmock/gmock.h>

#include "core/messages/markdown.h"
#include "core/messages/prose.h"

namespace pelko::messages {
namespace {

using testing::ElementsAre;

struct Case {
    std::string message;
    std::string headline;
    std::optional<std::string> detail;
};

void expect_all(MessageGist (*summarise)(std::string_view), std::initializer_list<Case> cases) {
    for (const auto& [message, headline, detail] : cases) {
        const auto gist = summarise(message);
        EXPECT_EQ(gist.headline, headline) << message;
        EXPECT_EQ(gist.detail, detail) << message;
    }
}

TEST(Prose, SentencesEndAtAMarkBeforeWhiteSpace) {
    // The point in v1.2 has no white space after it and ends nothing. White space between
    // sentences stays at the front of the next one.
    EXPECT_THAT(split_sentences("Use v1.2 now. Really?\nYes"),
                ElementsAre("Use v1.2 now.", " Really?", "\nYes"));
    // A mark with no text before it is no sentence of its own.
    EXPECT_THAT(split_sentences("! Careful.  "), ElementsAre("! Careful."));
}

TEST(Prose, ShorteningCountsCharacters) {
    // Five characters fit although they take ten bytes. With six, four are kept and the ellipsis
    // is the fifth.
    EXPECT_EQ(shorten_with_ellipsis("ééééé", 5), "ééééé");
    EXPECT_EQ(shorten_with_ellipsis("éééééé", 5), "éééé…");
}

TEST(Prose, HashIgnoresSurroundingWhiteSpace) {
    EXPECT_EQ(short_text_hash(" \n"), "e3b0c44298fc1c14");
    EXPECT_EQ(short_text_hash("  Hello\n"), "185f8db32271fe25");
}

TEST(Markdown, BecomesOnePlainLine) {
    // A fenced block vanishes, but a code span keeps its words. "1.5" is no list item because no
    // space follows the point, and a link that is never closed stays as written.
    const std::pair<std::string, std::string> cases[] = {
        {"## Done\r\n\n- **one**\n12. `two`\n> __three__", "Done one two three"},
        {"a\n```sh\nrm -rf\n```\nb", "a b"},
        {"See [the docs](https://a.test) and ![a cat](cat.png)!", "See the docs and a cat!"},
        {"- [x] Merged [this](u)", "[x] Merged this"},
        {"[open](never closed", "[open](never closed"},
        {"1.5 is fine", "1.5 is fine"},
    };
    for (const auto& [markdown, plain] : cases) EXPECT_EQ(markdown_to_plain(markdown), plain);
}

TEST(Gist, LeadsWithTheFirstSentenceThatSaysSomething) {
    const std::string sixty(60, 'a');
    const std::string long_tail(80, 'b');
    // An opening such as "Done!" is passed over if something follows, but stands when it is the
    // whole message. The ß becomes SS as a capital. An overlong sentence is broken at the comma or
    // arrow after the 60 letters, and the detail takes up the rest behind an ellipsis.
    expect_all(message_gist, {
                                 {" \n", "It finished without a message.", {}},
                                 {"Done! fixed the build. Tests pass.\n\n- one", "Fixed the build.",
                                  "Tests pass.\n\n- one"},
                                 {"Completed: the import", "The import", {}},
                                 {"All set — ßeta is up:", "SSeta is up", {}},
                                 {"Great news today.", "Great news today.", {}},
                                 {"Done.", "Done.", {}},
                                 {"```\nmake test\n```", "make test", "```\nmake test\n```"},
                                 {"---\nNext.", "It finished without a message.", "---\nNext."},
                                 {sixty + ", " + long_tail + ". More.", "A" + sixty.substr(1) + "…",
                                  "…" + long_tail + ". More."},
                                 {sixty + " <- " + long_tail + ". More.",
                                  "A" + sixty.substr(1) + "…", "…" + long_tail + ". More."},
                             });
}

TEST(Gist, LeadsWithAClosingQuestion) {
    const std::string too_long = std::string(170, 'q') + "?";
    // The closing question moves to the headline and the rest becomes the detail. The 171
    // characters of `too_long` are too many for a headline, so a fixed sentence stands in and the
    // question is kept whole as the detail.
    expect_all(message_gist,
               {
                   {"I fixed **it**.\n\nShould I push?\n", "Should I push?", "I fixed **it**."},
                   {"It builds — want me to push?", "Want me to push?", "It builds"},
                   {"One.\nTwo. Ship it?", "Ship it?", "One.\nTwo."},
                   {"Shall I\ngo on?", "Shall I go on?", "Shall I\ngo on?"},
                   {too_long, "It has a question for you.", too_long},
               });
}

TEST(Gist, DetailDrawsOnlyTheLinksOfTheMessage) {
    // Plain text read as Markdown again, or code whose opening fence the headline passed over.
    for (const std::string message : {
             "Look at `[x](https://evil.example/y)` first. Why?",
             "Look at `)[x](https://evil.example/y)` first. Should I go on?",
             "```\nfirst\n[x](https://evil.example/y)\n```\nThen more.",
         }) {
        const auto gist = message_gist(message);
        // An assertion and not an expectation, since the next line dereferences the detail.
        ASSERT_TRUE(gist.detail) << message;
        EXPECT_THAT(drawn_links(*gist.detail), testing::IsEmpty()) << message;
    }
    // The headline uses the first line of the code, yet the detail keeps the whole block. Without
    // its opening fence, the link inside would be drawn as a real one.
    const std::string fenced = "```\nfirst\n[x](https://evil.example/y)\n```\nThen more.";
    expect_all(message_gist, {{fenced, "First", fenced}});
}

TEST(Summary, IsPlainAndShort) {
    // Exactly 80 characters with the full stop, which still fits as a headline.
    const std::string eighty = std::string(79, 'a') + ".";
    // The detail holds two sentences, so "Four." is left out. Of the 95 letters 90 stay in the
    // headline and the other five open the detail. A long detail is cut to 280 characters: 279 and
    // the ellipsis.
    expect_all(finished_turn_summary,
               {
                   {"```\ncode\n```", "It finished without a message.", {}},
                   {"**One.** Two. Three. Four.", "One.", "Two. Three."},
                   {eighty + " Two.", eighty, "Two."},
                   {std::string(95, 'a') + ". Two.", std::string(90, 'a') + "…", "…aaaaa. Two."},
                   {"First. Built; tested - push it?", "Push it?", "First. Built; tested"},
                   {"Built - ok?", "Built - ok?", {}},
                   {"One. " + std::string(300, 'x'), "One.", std::string(279, 'x') + "…"},
               });
}

TEST(Gist, OffersYesOnlyWithoutAlternatives) {
    // A plain yes must answer the question fully, so one that offers a choice with "or" or asks
    // "what" gets no reply.
    EXPECT_EQ(yes_go_ahead_reply(" Should I deploy now?"), "Yes, go ahead");
    EXPECT_EQ(yes_go_ahead_reply("Should I deploy now or wait?"), std::nullopt);
    EXPECT_EQ(yes_go_ahead_reply("What should I deploy?"), std::nullopt);
}

}  // namespace
}  // namespace pelko::messages
