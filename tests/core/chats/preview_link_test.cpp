#include "core/chats/preview_link.h"

#include <gtest/gtest.h>

namespace pelko::chats {
namespace {

TEST(PreviewLink, OpenOnlyPlainLinksToALoopbackPort) {
    const std::pair<const char*, std::optional<uint16_t>> cases[] = {
        {"http://localhost:3000/", 3000},
        {"http://127.0.0.1:8080/app?x=1", 8080},
        {"http://[::1]:5173#top", 5173},
        {"https://localhost:3000/", std::nullopt},
        {"http://localhost/", std::nullopt},
        {"http://localhost:/", std::nullopt},
        {"http://localhost:99999/", std::nullopt},
        {"http://localhost:3000x/", std::nullopt},
        {"http://example.org:3000/", std::nullopt},
        {"http://localhost.example.org:3000/", std::nullopt},
        {"http://0.0.0.0:3000/", std::nullopt},
    };
    for (const auto& [link, port] : cases) EXPECT_EQ(loopback_port(link), port) << link;
}

TEST(PreviewLink, FindTheLinkWhereItIsStillShown) {
    const std::vector<WebLink> card = {{"http://localhost:3000/", "App"},
                                       {"HTTP://LOCALHOST:4000/a", "B"}};
    EXPECT_TRUE(card_has_link("http://localhost:3000/", card));
    EXPECT_TRUE(card_has_link("http://localhost:4000/a", card)) << "the same in canonical form";
    EXPECT_FALSE(card_has_link("http://localhost:3001/", card));

    const std::vector<ThreadItem> items = {
        {.id = "3", .role = ThreadRole::User, .text = "Is http://localhost:4000/ up?"},
        {.id = "2", .role = ThreadRole::Agent, .text = "It runs at http://localhost:3000/"},
        {.id = "1", .role = ThreadRole::Agent, .text = "Nothing here."},
    };
    EXPECT_TRUE(items_have_link(items, std::nullopt, "http://localhost:3000/"));
    EXPECT_TRUE(items_have_link(items, "2", "http://localhost:3000/"));
    EXPECT_FALSE(items_have_link(items, "1", "http://localhost:3000/"));
    EXPECT_FALSE(items_have_link(items, std::nullopt, "http://localhost:4000/"))
        << "a link that only the user wrote";
}

}  // namespace
}  // namespace pelko::chats
