// What an agent writes about files, and what those files hold.

#include "base/text.h"
#include "core/media/dimensions.h"
#include "core/media/formats.h"
#include "core/media/mentions.h"
#include "core/media/secret_scan.h"
#include "tests/fuzz/fuzz.h"

namespace pelko::fuzz {

void try_input(std::string_view input) {
    using namespace media;
    // The sniffer gets the opening bytes alone but the size of the whole input, so the two differ
    // once the input is longer than `sniffed_bytes`.
    sniff_media_format(input.substr(0, sniffed_bytes), input.size(), "mov");
    image_dimensions(input);
    pdf_page_count(input);

    // Bad bytes are replaced before the search, so a mention that is not valid UTF-8 must have
    // been cut inside a character.
    const auto content = text::lossy_utf8(input);
    holds_secret(content);
    for_each_mention(content, [](const Mention& mention) {
        require(text::is_valid_utf8(mention.target) && text::is_valid_utf8(mention.label),
                "no character is cut in two");
    });
}

}  // namespace pelko::fuzz
