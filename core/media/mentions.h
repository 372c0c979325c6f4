#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace pelko::media {

enum class Markup : std::uint8_t { Embed, Link, Code, Prose };

/// A place in a message where a file may be named.
struct Mention {
    Markup markup;
    /// Trimmed, and not empty.
    std::string_view target;
    /// What the reader sees there: a link's label, an embed's title, or else the target.
    std::string_view label;
};

/// Visits the embeds, and then line by line the links, the code spans and the remaining words. Code
/// blocks and whatever follows the first 2 MiB are left out, and no text is visited twice.
void for_each_mention(std::string_view message, const std::function<void(const Mention&)>& visit);

}  // namespace pelko::media
