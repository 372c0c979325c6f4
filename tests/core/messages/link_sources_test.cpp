/*
 * Checks the reading of markdown links and the message digest against each other, first over a
 * table of sample messages in JSON and then over random text. links_of walks a message and gives
 * its links as pairs of label and target; the table tests run it on the message and again on the
 * digest built from it. The random test compares the drawn links of a digest with those of its
 * message, and prints the seed on failure so that a run can be repeated.
 */
#include <gmock/gmock.h>

#include <cstdlib>
#include <random>

#include "base/files.h"
#include "base/json/value.h"
#include "base/text.h"
#include "core/messages/digest.h"
#include "core/messages/markdown.h"
#include "tests/support/results.h"

namespace pelko::messages {

// GoogleTest finds this overload by the namespace of its argument, so it has to stand outside the
// unnamed namespace below. Quoting makes line breaks and stray spaces in the random texts visible
// in a failure.
void PrintTo(const DrawnLink& link, std::ostream* out) {
    *out << json::quoted(link.label) << " to " << json::quoted(link.target);
}

namespace {

using testing::Contains;

/// A link as the page draws it: its label's text and its target.
using Drawn = std::vector<std::string>;

// One row of the table. The links stand in the order of the message.
struct LinkSource {
    std::string about;
    std::string message;
    std::vector<Drawn> links;
    std::optional<std::string> digest;
};

/// The table that the page's tests read too, so that both read links by one grammar.
std::vector<LinkSource> link_sources() {
    const auto table = test::must(json::parse(test::must(files::read(PELKO_LINK_SOURCES))));
    std::vector<LinkSource> sources;
    for (const auto& row : table.elements()) {
        LinkSource source{.about = std::string(row["about"].string_or()),
                          .message = std::string(row["message"].string_or())};
        for (const auto& link : row["links"].elements()) {
            // In the table a link is an array of two strings, label first and target second, the
            // same order that links_of gives.
            source.links.push_back(
                {std::string(link[0].string_or()), std::string(link[1].string_or())});
        }
        // A row without a digest leaves this unset, which skips the comparison of the text. An
        // empty string is different: it expects an empty digest.
        if (const auto digest = row["digest"].as_string()) source.digest = std::string(*digest);
        sources.push_back(std::move(source));
    }
    return sources;
}

// Goes from lines to pieces of a line to the links of a piece. The label passes through
// with_link_labels and then loses its backticks and outer spaces, so that it can be compared with
// the plain words in the table.
std::vector<Drawn> links_of(std::string_view message) {
    std::vector<Drawn> drawn;
    for (const auto& line : markdown_lines(message)) {
        // Lines of code draw no links, so what looks like one there must not get into the list.
        if (line.is_code) continue;
        for (const auto piece : link_pieces(line)) {
            for (const auto& link : markdown_links(piece)) {
                const auto label = text::replace_all(with_link_labels(link.label, 1), "`", "");
                drawn.push_back({std::string(text::trim(label)), std::string(link.target)});
            }
        }
    }
    return drawn;
}

bool has_chip_for(const MessageDigest& digest, std::string_view url) {
    return std::ranges::any_of(digest.chips, [&](const Chip& chip) {
        return chip.target && text::equals_ignoring_ascii_case(*chip.target, url);
    });
}

TEST(LinkSources, AreReadAsThePageReadsThem) {
    const auto sources = link_sources();
    // With an empty table the loop below would pass without having checked a thing.
    ASSERT_FALSE(sources.empty());
    for (const auto& source : sources) {
        // Whole lists are compared, so a link that is missing, doubled or out of order fails too.
        EXPECT_EQ(links_of(source.message), source.links) << source.about;
    }
}

/// Every web link that the page would draw becomes a chip, and its words the label, so that the
/// digest draws none.
TEST(LinkSources, LeaveNoWebLinkInTheDigestAndAChipForEach) {
    for (const auto& source : link_sources()) {
        const auto digest = build_digest(source.message);
        if (source.digest) {
            EXPECT_EQ(digest.text, *source.digest) << source.about;
        }
        // The digest is read again by the reader that read the message. Links whose target
        // is_web_target does not accept may stay in it.
        for (const auto& link : links_of(digest.text)) {
            EXPECT_FALSE(is_web_target(link[1])) << source.about << ": " << link[1];
        }
        // Goes through the links of the table and not those of links_of, so a link that the reader
        // overlooks still needs its chip.
        for (const auto& link : source.links) {
            if (is_web_target(link[1])) {
                EXPECT_TRUE(has_chip_for(digest, link[1])) << source.about << ": " << link[1];
            }
        }
    }
}

/// Texts made of the pieces of links, addresses and the marks around them, broken and nested.
class LinkLikeMessages {
public:
    explicit LinkLikeMessages(unsigned seed) : random_(seed) {}

    std::string next() {
        // The single space is listed three times, which makes it three times as likely as a piece
        // listed once. Whole links stand beside lone brackets so that nested and broken links both
        // come up.
        static constexpr std::string_view pieces[] = {"[",
                                                      "]",
                                                      "(",
                                                      ")",
                                                      "](",
                                                      ")(",
                                                      "<",
                                                      ">",
                                                      "!",
                                                      " ",
                                                      " ",
                                                      " ",
                                                      "  ",
                                                      "\n",
                                                      "\n| ",
                                                      " | ",
                                                      "`",
                                                      "*",
                                                      "**",
                                                      "_",
                                                      ":",
                                                      ",",
                                                      ".",
                                                      "-",
                                                      "\"",
                                                      "'",
                                                      "http://",
                                                      "https://",
                                                      "a.b",
                                                      "evil.example/x",
                                                      "docs.example/a_(b)",
                                                      "LABEL",
                                                      "see",
                                                      "www.",
                                                      "localhost:3000",
                                                      "github.com/o/r/pull/12",
                                                      "[x](https://a.example/y)",
                                                      "[y](notes.md)",
                                                      "https://c.example",
                                                      "HTTPS://d.example/",
                                                      "- ",
                                                      "```\n",
                                                      "0123abc"};
        std::string message;
        // The remainder is 0 to 23, so an empty message can come up as well.
        for (auto count = random_() % 24; count > 0; --count) {
            // The standard fixes the sequence of mt19937 but not the results of its distributions,
            // so the plain remainder keeps a seed's messages alike across libraries.
            message += pieces[random_() % std::size(pieces)];
        }
        return message;
    }

private:
    // Moves on with each call of next(), so a message depends on the seed and on the rounds before
    // it; a failure is repeated by running from the start.
    std::mt19937 random_;
};

// Uses PELKO_TEST_SEED as a decimal number if it is set, and a fresh seed otherwise. Text that
// does not start with a number gives 0.
unsigned test_seed() {
    const char* chosen = std::getenv("PELKO_TEST_SEED");
    return chosen ? unsigned(std::strtoul(chosen, nullptr, 10)) : std::random_device()();
}

/// The digest shortens links to words; it may never make a link of them, or of what stood inside
/// an address, that the message does not have.
TEST(LinkSources, TheDigestDrawsOnlyLinksThatTheMessageDraws) {
    const auto seed = test_seed();
    LinkLikeMessages messages(seed);
    for (int round = 0; round < 20000; ++round) {
        const auto message = messages.next();
        // Contains asks only whether a link is there, so the digest may leave links out or repeat
        // one, but not bring in a new one.
        const auto own = drawn_links(message);
        for (const auto& link : drawn_links(build_digest(message).text)) {
            ASSERT_THAT(own, Contains(link))
                << "seed " << seed << " (PELKO_TEST_SEED), message " << json::quoted(message);
        }
    }
}

}  // namespace
}  // namespace pelko::messages
