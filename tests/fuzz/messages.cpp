// What an agent writes, on its way to a card: its plain form, gist, digest, links, titles, diffs.

#include "base/text.h"
#include "core/messages/chat_title.h"
#include "core/messages/digest.h"
#include "core/messages/embeds.h"
#include "core/messages/file_edits.h"
#include "core/messages/gist.h"
#include "core/messages/markdown.h"
#include "core/messages/prose.h"
#include "core/messages/titles.h"
#include "core/messages/web_links.h"
#include "tests/fuzz/fuzz.h"

namespace pelko::fuzz {
namespace {

// Counted in characters, as `text::char_count` does, not in bytes.
constexpr size_t title_limit = 40;

void try_cards(const std::string& message) {
    using namespace messages;
    const auto digest = build_digest(message);
    // The gist is made from the digest's text and the summary from the message itself. An empty
    // input reaches both, so each must find a headline even for an empty message.
    for (const auto& gist : {message_gist(digest.text), finished_turn_summary(message)}) {
        require(!gist.headline.empty(), "a card has a title");
        require(text::is_valid_utf8(gist.headline + gist.detail.value_or("")),
                "no character is cut in two");
    }
    for (const auto& line : {markdown_to_plain(message), strip_agent_embeds(message),
                             new_chat_title(message), title_line(message, title_limit)}) {
        require(text::is_valid_utf8(line), "plain text is text");
    }
    // Here the ellipsis counts towards the limit: a text of 41 characters must come back with 40
    // at most.
    require(text::char_count(shorten_with_ellipsis(message, title_limit)) <= title_limit,
            "a shortened text fits its limit");
    // A line that is cut keeps up to its limit and then gains its ellipsis.
    require(text::char_count(shorten_one_line(message, title_limit)) <= title_limit + 1,
            "a shortened line fits its limit");
}

void try_links(const std::string& message) {
    using namespace messages;
    find_agent_embeds(message);
    for (const auto& link : extract_web_links(message)) {
        require(text::is_valid_utf8(link.url), "a link is text");
    }
    for (const auto sentence : split_sentences(message)) {
        require(!sentence.empty(), "a sentence has something in it");
        parse_web_link(sentence);
    }
}

}  // namespace

void try_input(std::string_view input) {
    using namespace messages;
    // Both helpers require valid UTF-8 of what they get back, which is fair only because bad bytes
    // are replaced here first.
    const auto message = text::lossy_utf8(input);
    try_cards(message);
    try_links(message);

    // The diff takes the raw bytes, not the repaired message. The halves may part inside a
    // character: 5 bytes give 2 as the old text and 3 as the new.
    DiffBudget budget;
    unified_diff_text(budget, "file", input.substr(0, input.size() / 2),
                      input.substr(input.size() / 2));
    tool_file_edits("apply_patch", json::Object{{"command", message}});
}

}  // namespace pelko::fuzz
