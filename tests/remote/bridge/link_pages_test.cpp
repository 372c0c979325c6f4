#include "remote/bridge/link_pages.h"

#include <gtest/gtest.h>

namespace pelko::bridge {
namespace {

std::string page_with_head(std::string_view head) {
    return fmt::format(
        "<!doctype html><html><head><title>A post</title>{}</head>"
        "<body><p>Hello</p></body></html>",
        head);
}

TEST(LinkPages, TakeTheFirstImageOnTheSitesImageHost) {
    struct Case {
        const char* page;
        std::string head;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"https://x.com/a/status/1",
         R"(<meta property="og:image" content="https://pbs.twimg.com/m/1.jpg">)",
         "https://pbs.twimg.com/m/1.jpg"},
        {"https://www.dribbble.com/shots/1-a",
         R"(<meta name="twitter:image" content="https://cdn.dribbble.com/u/1.png">)",
         "https://cdn.dribbble.com/u/1.png"},
        {"https://www.behance.net/gallery/1/a",
         R"(<meta property="og:image" content="https://evil.example/1.png">)"
         R"(<meta property="og:image" content="http://mir-s3-cdn-cf.behance.net/1.png">)"
         R"(<meta property="og:image" content="https://mir-s3-cdn-cf.behance.net:8443/1.png">)"
         R"(<meta property="og:image">)"
         R"(<meta name="twitter:image" content="https://mir-s3-cdn-cf.behance.net/2.png">)",
         "https://mir-s3-cdn-cf.behance.net/2.png"},
        {"https://x.com/a/status/1", R"(<meta property="og:image" content="/img/a.png">)",
         std::nullopt},
        {"https://x.com/a/status/1", R"(<meta name="og:image" content="https://pbs.twimg.com/1">)",
         std::nullopt},
        {"https://example.org/a", R"(<meta property="og:image" content="https://pbs.twimg.com/1">)",
         std::nullopt},
        {"https://x.com/a/status/1",
         R"(<meta property="og:image" content="https://pbs.twimg.com/)" + std::string(2040, 'a') +
             R"(">)",
         std::nullopt},
    };
    for (const auto& [page, head, expected] : cases) {
        EXPECT_EQ(extract_page_image(page_with_head(head), page), expected) << head;
    }
}

TEST(LinkPages, LookOnlyInTheHead) {
    const std::string body_only =
        R"(<html><head></head><body><meta property="og:image" content="https://pbs.twimg.com/1"></body></html>)";
    EXPECT_FALSE(extract_page_image(body_only, "https://x.com/a/status/1"));

    // A page cut short, with bytes that are no UTF-8, is read as far as it goes.
    const std::string cut =
        "<html><head><title>\xFF\xFE</title><meta property=\"og:image\" "
        "content=\"https://pbs.twimg.com/c.png\"><link rel=\"sty";
    EXPECT_EQ(extract_page_image(cut, "https://x.com/a/status/1"), "https://pbs.twimg.com/c.png");
    EXPECT_FALSE(extract_page_image("", "https://x.com/a/status/1"));
}

}  // namespace
}  // namespace pelko::bridge
