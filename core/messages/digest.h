#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/records/card_parts.h"

namespace pelko::messages {

/// An agent's message as a card shows it.
struct MessageDigest {
    /// The message with its addresses shortened to words or dropped, cut to a few pages.
    std::string text;
    /// The first few pull requests, issues, links, commits and files that it names. File chips have
    /// no target yet.
    std::vector<Chip> chips;
    size_t more_chips = 0;
    std::vector<WebLink> web_links;
};

/// Linear in the message.
MessageDigest build_digest(std::string_view message);

/// Takes the next word of a line as the chips read it, without the quotes, brackets and closing
/// punctuation around it: a commit or a file's path, or any other word.
std::string_view take_chip_word(std::string_view& line);

}  // namespace pelko::messages
