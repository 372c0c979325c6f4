// What a web site sends back for a link's picture: the page and the picture itself.

#include "remote/bridge/link_pages.h"
#include "remote/bridge/link_pictures.h"
#include "remote/bridge/link_rules.h"
#include "tests/fuzz/fuzz.h"

namespace pelko::fuzz {

void try_input(std::string_view input) {
    using namespace bridge;
    if (const auto image = extract_page_image(input, "https://x.com/a/status/1")) {
        // A host may be written in capitals, and is the same host.
        const auto address = parse_web_address(*image);
        require(address && address->scheme == "https" && address->host == "pbs.twimg.com",
                "only the site's image host");
    }
    if (const auto picture = decode_picture(input, {.most_width = 512, .most_height = 512})) {
        require(picture->samples.size() ==
                    size_t(picture->width) * picture->height * size_t(picture->channels),
                "every sample is there");
    }
    make_link_thumbnail(input);
}

}  // namespace pelko::fuzz
