#include "remote/bridge/link_rules.h"

#include <gtest/gtest.h>

namespace pelko::bridge {
namespace {

struct LinkCase {
    const char* url;
    LinkTarget expected;
};

TEST(LinkRules, AllowOnlyPlainLinksToARegistrableDomain) {
    const LinkCase cases[] = {
        {"https://example.org/a/b", LinkPlain{"example.org"}},
        {"https://example.org:443/a", LinkPlain{"example.org"}},
        {"https://example.org:8443/a", LinkRefused{}},
        {"https://WWW.Example.org/docs", LinkPlain{"www.example.org"}},
        {"https://example.co.uk/", LinkPlain{"example.co.uk"}},
        {"https://www.example.co.uk/", LinkPlain{"www.example.co.uk"}},
        {"https://docs.example.org/", LinkRefused{}},
        {"https://www.www.example.org/", LinkRefused{}},
        {"https://someone.github.io/", LinkRefused{}},
        {"https://co.uk/", LinkRefused{}},
        {"https://example.notatld/", LinkRefused{}},
        {"http://example.org/", LinkRefused{}},
        {"ftp://example.org/", LinkRefused{}},
        {"https://93.184.216.34/", LinkRefused{}},
        {"https://[2606:2800:220:1::]/", LinkRefused{}},
        {"https://user@example.org/", LinkRefused{}},
        {"https://user:secret@example.org/", LinkRefused{}},
        {"https://example.org./", LinkRefused{}},
        {"https://xn--bcher-kva.example/", LinkRefused{}},
        {"https://bücher.de/", LinkRefused{}},
        {"https://ex_ample.org/", LinkRefused{}},
        {"not a link", LinkRefused{}},
        {"/relative/path", LinkRefused{}},
    };
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(link_preview_target(url), expected) << url;
    }
}

TEST(LinkRules, RefuseSignInStepsQueriesAndFragments) {
    const LinkCase cases[] = {
        {"https://example.org/reset/abc", LinkRefused{}},
        {"https://example.org/Login", LinkRefused{}},
        {"https://example.org/a/UNSUBSCRIBE", LinkRefused{}},
        {"https://example.org/magic-link/x", LinkRefused{}},
        {"https://example.org/resets", LinkPlain{"example.org"}},
        {"https://example.org/logins/auth2", LinkPlain{"example.org"}},
        {"https://example.org/a?x=1", LinkRefused{}},
        {"https://example.org/a?", LinkRefused{}},
        {"https://example.org/a#top", LinkRefused{}},
        {"https://example.org/a#", LinkRefused{}},
    };
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(link_preview_target(url), expected) << url;
    }
}

TEST(LinkRules, KnowTheShapesWithAPictureOfTheirOwn) {
    using preview::Page;
    using preview::Video;
    const LinkCase cases[] = {
        {"https://www.youtube.com/watch?v=dQw4w9WgXcQ",
         LinkSpecial{"www.youtube.com", Video{"dQw4w9WgXcQ"}}},
        {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=10s", LinkRefused{}},
        {"https://youtube.com/watch?v=dQw4w9WgXc", LinkRefused{}},
        {"https://youtube.com/watch", LinkPlain{"youtube.com"}},
        {"https://youtube.com/shorts/dQw4w9WgXcQ",
         LinkSpecial{"youtube.com", Video{"dQw4w9WgXcQ"}}},
        {"https://youtube.com/shorts/dQw4w9WgXcQ?feature=share", LinkRefused{}},
        {"https://youtu.be/dQw4w9WgXcQ", LinkSpecial{"youtu.be", Video{"dQw4w9WgXcQ"}}},
        {"https://youtu.be/dQw4w9WgXc", LinkPlain{"youtu.be"}},
        {"https://youtu.be/dQw4w9WgXcQ?si=abc", LinkRefused{}},
        {"https://dribbble.com/shots/123-a-shot",
         LinkSpecial{"dribbble.com", Page{"https://dribbble.com/shots/123-a-shot"}}},
        {"https://dribbble.com/shots/a-shot", LinkPlain{"dribbble.com"}},
        {"https://x.com/someone/status/1234567890",
         LinkSpecial{"x.com", Page{"https://x.com/someone/status/1234567890"}}},
        {"https://x.com/someone/status/1234567890/", LinkPlain{"x.com"}},
        {"https://x.com/a_name_of_16char/status/1", LinkPlain{"x.com"}},
        {"https://www.behance.net/gallery/42/A-Project",
         LinkSpecial{"www.behance.net", Page{"https://www.behance.net/gallery/42/A-Project"}}},
        {"https://behance.net/gallery/x42/A-Project", LinkPlain{"behance.net"}},
    };
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(link_preview_target(url), expected) << url;
    }
}

TEST(LinkRules, TellPublicAddressesFromTheRest) {
    const std::pair<const char*, bool> cases[] = {
        {"93.184.216.34", true},
        {"1.1.1.1", true},
        {"223.255.255.255", true},
        {"0.1.2.3", false},
        {"10.0.0.1", false},
        {"100.64.0.1", false},
        {"100.128.0.1", true},
        {"127.0.0.1", false},
        {"169.254.1.1", false},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"172.32.0.1", true},
        {"192.0.0.8", false},
        {"192.0.2.1", false},
        {"192.88.99.1", false},
        {"192.168.1.1", false},
        {"198.18.0.1", false},
        {"198.19.255.1", false},
        {"198.20.0.1", true},
        {"198.51.100.7", false},
        {"203.0.113.9", false},
        {"224.0.0.1", false},
        {"255.255.255.255", false},
        {"2606:4700::1111", true},
        {"2001:4860::8888", true},
        {"2001:0:1::1", false},
        {"2001:1ff::1", false},
        {"2001:db8::1", false},
        {"2002:c000:201::", false},
        {"3fff::1", false},
        {"::1", false},
        {"::", false},
        {"fe80::1", false},
        {"fc00::1", false},
        {"::ffff:8.8.8.8", false},
        {"[2606:4700::1111]", true},
        {"example.org", false},
    };
    for (const auto& [address, expected] : cases) {
        EXPECT_EQ(is_public_address(address), expected) << address;
    }
}

TEST(LinkRules, ResolveRelativeAddressesAgainstTheirPage) {
    const auto image = parse_web_address("/img/a.png", "https://x.com/a/status/1");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->text, "https://x.com/img/a.png");
    EXPECT_EQ(image->host, "x.com");
    EXPECT_FALSE(parse_web_address("https://", "https://x.com/"));
}

}  // namespace
}  // namespace pelko::bridge
