/*
 * Checks what is drawn from a message for display: a digest of shortened text with chips, a list
 * of web links, and the embed tags that are found or stripped. `build_digest` is compared by text
 * and chip labels in a table, and by whole chips where kind and target matter. The link tests go
 * from parsing one address to the order and the limit of a full list. The embed tests pair what
 * must be removed with what must stay untouched.
 */
#include "core/messages/digest.h"

#include <gmock/gmock.h>

#include "core/messages/embeds.h"
#include "core/messages/web_links.h"

namespace pelko::messages {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

std::vector<std::string> chip_labels(const MessageDigest& digest) {
    std::vector<std::string> labels;
    for (const auto& chip : digest.chips) labels.push_back(chip.label);
    return labels;
}

TEST(Digest, ShortensAddressesAndOffersChips) {
    struct Case {
        std::string message;
        std::string text;
        std::vector<std::string> chips;
    };
    // An address in running text is replaced by its label, but one that ends a clause after a
    // colon or "at" goes away together with the colon. A pull address without a number falls back
    // to its host. Fenced code keeps its text and gives no chips, while a code span keeps its text
    // and may give some. Text is cut at 6000 characters, with an ellipsis after them.
    const Case cases[] = {
        {"Opened https://github.com/a/b/pull/12, please look.",
         "Opened PR #12, please look.",
         {"PR #12"}},
        {"The docs: <https://www.a.test/x>.", "The docs.", {"a.test"}},
        {"Here: https://a.test  and more", "Here and more", {"a.test"}},
        {"It (https://a.test/x) works", "It (a.test) works", {"a.test"}},
        {"![shot](https://a.test/1.png) [https://b.test/x](https://b.test/x) [near](here)",
         "shot b.test [near](here)",
         {"a.test", "b.test"}},
        {"See https://github.com/a/b/pull/ now", "See github.com now", {"github.com"}},
        {"Edited `docs/setup/guide.md`, not .md, 1.c or a.exe.",
         "Edited `docs/setup/guide.md`, not .md, 1.c or a.exe.",
         {"guide.md"}},
        // Each word of a code span may name a file or a commit; whether the whole span names one
        // file is for the disk to tell.
        {"Saved `my notes.md` and `a.c`; ran `git show abc1234`.",
         "Saved `my notes.md` and `a.c`; ran `git show abc1234`.",
         {"notes.md", "a.c", "abc1234"}},
        {"```\nhttps://a.test main.c\n```", "```\nhttps://a.test main.c\n```", {}},
        {"Up at http://0.0.0.0:5173/", "Up at", {"localhost:5173"}},
        {"<agent-embed src='a.png'/>\n\nLook.", "Look.", {}},
        {std::string(7000, 'x'), std::string(6000, 'x') + "…", {}},
    };
    for (const auto& [message, text, chips] : cases) {
        const auto digest = build_digest(message);
        EXPECT_EQ(digest.text, text);
        EXPECT_EQ(chip_labels(digest), chips) << message;
    }
}

TEST(Digest, CommitsLinkIntoTheRepositoryThatTheMessageNames) {
    // A commit needs both letters and digits: deadbeef has no digit and 1234567 no letter. The
    // message names no repository, so the chip has no link.
    EXPECT_THAT(build_digest("Commit abc1234, not deadbeef or 1234567.").chips,
                ElementsAre(Chip{"chip:0", ChipKind::Commit, "abc1234", "Commit abc1234", {}}));

    const std::string issue = "https://github.com/a/b/issues/7#top";
    // The issue chip comes first although the commit stands earlier in the message. The commit's
    // label is cut to 8 digits, while its link, built from the a/b of the issue address, keeps all
    // 12.
    EXPECT_THAT(build_digest("0123456789ab fixes " + issue).chips,
                ElementsAre(Chip{"chip:0", ChipKind::Issue, "Issue #7", "a/b · " + issue, issue},
                            Chip{"chip:1", ChipKind::Commit, "01234567", "Commit 0123456789ab",
                                 "https://github.com/a/b/commit/0123456789ab"}));
}

TEST(Digest, CountsTheChipsThatDoNotFitOnce) {
    // Four chips are shown and e.c is the one left over. x/e.c and x/a.c repeat labels that were
    // already met, so they add nothing to the count.
    const auto digest = build_digest("a.c b.c c.c d.c e.c x/e.c x/a.c");
    EXPECT_THAT(chip_labels(digest), ElementsAre("a.c", "b.c", "c.c", "d.c"));
    EXPECT_EQ(digest.more_chips, 1);
}

TEST(WebLinks, LocalAddressesGetOneForm) {
    EXPECT_EQ(parse_web_link("HTTP://LOCALHOST:3000/a?b#C"), "http://localhost:3000/a?b#C");
    EXPECT_EQ(parse_web_link("0.0.0.0:5173"), "http://localhost:5173");
    EXPECT_EQ(parse_web_link("http://[::1]"), "http://[::1]:80");
    for (const auto* text : {"localhost", "localhost:", "localhost:0", "localhost:080",
                             "localhost:65536", "localhost:+80", "a.test:80", "https://localhost:1",
                             "localhost:80@a.test", "localhost:80/a b"}) {
        EXPECT_EQ(parse_web_link(text), std::nullopt) << text;
    }
}

TEST(WebLinks, LocalOnesComeFirstAndPushOthersOut) {
    // The first mention of localhost:80 has no title and takes "The app" from the later link;
    // "again" does not replace it. The address in the fenced block is not collected.
    EXPECT_THAT(
        extract_web_links("https://a.test runs on `localhost:80`. [The app](localhost:80), "
                          "[again](localhost:80)\n```\nlocalhost:81\n```"),
        ElementsAre(WebLink{"http://localhost:80", "The app"}, WebLink{"https://a.test", ""}));
    // Without a local address there is no list at all.
    EXPECT_THAT(extract_web_links("Only https://a.test"), IsEmpty());

    WebLinkList list;
    // The list holds 12, so host 13 finds no room. The local address then goes to the front and
    // pushes out host 12, which leaves 11 as the last. Its title equals its address and is
    // therefore dropped.
    for (int host = 1; host <= 13; ++host) list.add(fmt::format("https://{}.test", host), "");
    list.add("127.0.0.1:8080/", "127.0.0.1:8080/");
    ASSERT_EQ(list.links().size(), 12);
    EXPECT_EQ(list.links().front(), (WebLink{"http://127.0.0.1:8080/", ""}));
    EXPECT_EQ(list.links().back().url, "https://11.test");
}

TEST(Embeds, AreFoundWithTheirAttributes) {
    // The > inside the quotes does not end the tag, the title is trimmed, and the empty src gives
    // way to the next one. The range runs from the tag's first byte, 2, to just past its last.
    const std::string message = "A <AGENT-EMBED hidden Title=\" a > b \" src='' SRC=Pic.png /> B";
    EXPECT_THAT(find_agent_embeds(message),
                ElementsAre(AgentEmbed{"Pic.png", "a > b", 2, message.size() - 2}));
}

TEST(Embeds, AreStrippedWithWhatTheyEnclose) {
    // A body is removed only if its closing tag comes before a blank line. A backtick does not
    // pair with one in a later paragraph, and a tilde fence is closed by tildes, not by backticks.
    const std::pair<std::string, std::string> cases[] = {
        {"A <agent-embed src=x/> B", "A  B"},
        {"A <agent-embed src=x>body</agent-embed > B\n", "A  B"},
        {"<agent-embed src=x>\n\nbody</agent-embed>", "body</agent-embed>"},
        {"A\n\n<agent-embed src=x/>\n\n\nB", "A\n\nB"},
        {"` <agent-embed src=x/>\n\n`", "` \n\n`"},
        {"~~~\n```\n~~~~\n<agent-embed src=x/>", "~~~\n```\n~~~~"},
    };
    for (const auto& [message, stripped] : cases) EXPECT_EQ(strip_agent_embeds(message), stripped);
}

TEST(Embeds, CodeAndBrokenTagsAreLeftAlone) {
    // The first message also keeps its outer line breaks: with nothing to strip, nothing is
    // trimmed. The last two put a tag beyond a bound, one by its own length and one by its place
    // in the message.
    const std::string messages[] = {
        "\n``a ` <agent-embed src=x/>``\n",
        "````\n```\n<agent-embed src=x/>",
        "<agent-embedded src=x/> <agent-embed /> <agent-embed src=' '>",
        "<agent-embed src=x <b> <agent-embed src=x\n\n>",
        "<agent-embed src=x" + std::string(4096, ' ') + ">",
        std::string(searched_message_bytes, 'x') + "<agent-embed src=x/>",
    };
    for (const auto& message : messages) {
        // Compared inside EXPECT_TRUE so that a failure prints 80 bytes and not the whole of a
        // very long message.
        EXPECT_TRUE(strip_agent_embeds(message) == message) << message.substr(0, 80);
    }
}

}  // namespace
}  // namespace pelko::messages
