/*
 * Checks which agent-embed tags in a message count, how far each one reaches and what text is left
 * once they are stripped. `found` reduces the result of `find_agent_embeds` to short strings for
 * the table, while the second test uses the reported end to show whether a body was included.
 */
#include "core/messages/embeds.h"

#include <gtest/gtest.h>

namespace pelko::messages {
namespace {

/// The `src` of every embed found, with its title after a "|" when it has one.
std::vector<std::string> found(std::string_view message) {
    std::vector<std::string> names;
    for (const auto& embed : find_agent_embeds(message)) {
        names.push_back(embed.title ? embed.src + "|" + *embed.title : embed.src);
    }
    return names;
}

TEST(AgentEmbeds, OnlyAWholeTagWithASourceOutsideCodeIsOne) {
    using Names = std::vector<std::string>;
    // Four tildes are not closed by three, so the tag after them is still code. An unclosed
    // backtick, on the other hand, starts no code. The last tag follows 3 MiB of spaces, which
    // puts it beyond the part that is searched.
    const std::pair<std::string, Names> cases[] = {
        {R"(See <agent-embed src="a.png" title=" Shot "/> here)", {"a.png|Shot"}},
        {R"(<AGENT-EMBED SRC='Big.PNG'>)", {"Big.PNG"}},
        {"<agent-embed\nsrc=plain.txt title>", {"plain.txt"}},
        {R"(<agent-embed src="" src="second.md"/>)", {"second.md"}},
        {R"(<agent-embed title="a>b" src="q.png"/>)", {"q.png|a>b"}},
        {"```\n<agent-embed src=a.png/>\n```\n<agent-embed src=b.png/>", {"b.png"}},
        {"~~~~ js\n<agent-embed src=a.png/>\n~~~\n", {}},
        {"Run `<agent-embed src=a.png/>` or ``x`` <agent-embed src=b.png/>", {"b.png"}},
        {"`unclosed <agent-embed src=b.png/>", {"b.png"}},
        {"<agent-embeds src=a.png/> <agent-embed/> <agent-embed src=' '/>", {}},
        {"<agent-embed src=a.png <b>", {}},
        {"<agent-embed src=a.png\n\n>", {}},
        {std::string(3 << 20, ' ') + "<agent-embed src=a.png/>", {}},
    };
    for (const auto& [message, names] : cases) {
        EXPECT_EQ(found(message), names) << message.substr(0, 60);
    }
}

TEST(AgentEmbeds, ABodyBelongsToItsTagWithinTheParagraph) {
    const std::string closed = "<agent-embed src=a.png>the body</Agent-Embed >, then";
    // The size is asserted first because the next line indexes the first embed.
    ASSERT_EQ(find_agent_embeds(closed).size(), 1);
    EXPECT_EQ(closed.substr(find_agent_embeds(closed)[0].end), ", then");

    const std::string apart = "<agent-embed src=a.png>\n\nthe body</agent-embed>";
    ASSERT_EQ(find_agent_embeds(apart).size(), 1);
    // The blank line ends the paragraph, so the embed ends with its opening tag and the body stays
    // in the prose.
    EXPECT_EQ(apart.substr(find_agent_embeds(apart)[0].end), "\n\nthe body</agent-embed>");
}

TEST(AgentEmbeds, StrippingLeavesTheProseAsItWas) {
    // An embed alone between paragraphs leaves one blank line behind. A message without embeds
    // keeps even its outer line breaks.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"See <agent-embed src=a.png/> here", "See  here"},
        {"<agent-embed src=a.png/>\n\nThe chart.", "The chart."},
        {"One.\n\n<agent-embed src=a.png/>\n\n\nTwo.", "One.\n\nTwo."},
        {"\nNo embeds here.\n", "\nNo embeds here.\n"},
    };
    for (const auto& [message, stripped] : cases) {
        EXPECT_EQ(strip_agent_embeds(message), stripped) << message;
    }
}

}  // namespace
}  // namespace pelko::messages
