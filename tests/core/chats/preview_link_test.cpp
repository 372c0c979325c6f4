/*
 * Checks when a web link from a chat may be opened as a preview: it must lead to a port of this
 * computer, and a card or a message of the agent must still show it. The first two tests give
 * literal values to the helpers that decide each half. The last one fills a core's deck and reads
 * the code with which preview_link_check refuses: 410 where the card does not vouch for the link,
 * 502 where it does and a later step refuses.
 */
#include "core/chats/preview_link.h"

#include <gtest/gtest.h>

#include "tests/support/core/test_core.h"

namespace pelko::chats {
namespace {

TEST(PreviewLink, OpenOnlyPlainLinksToALoopbackPort) {
    // The port must be written out and fit 16 bits, so 99999 fails, and a digit run with a letter
    // after it is no port. The host must match whole: localhost.example.org only begins like a
    // loopback name. A port may end at a fragment without a slash, as in 5173#top.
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
    // Without an id a link in any of the agent's messages counts, here that of item 2. With the id
    // of item 1, the same link in item 2 does not help.
    EXPECT_TRUE(items_have_link(items, std::nullopt, "http://localhost:3000/"));
    EXPECT_TRUE(items_have_link(items, "2", "http://localhost:3000/"));
    EXPECT_FALSE(items_have_link(items, "1", "http://localhost:3000/"));
    EXPECT_FALSE(items_have_link(items, std::nullopt, "http://localhost:4000/"))
        << "a link that only the user wrote";
}

TEST(PreviewLink, OnlyALinkOnAFinishedCardOnShowLeadsToItsChat) {
    test::TestCore test;
    test.config.agents = {AgentKind::Claude};
    test.add_session("chat");
    const std::string link = "http://localhost:3000/app";
    // Makes a card that passes, then lets `change` spoil one thing, so that each refusal below has
    // a single cause.
    const auto card = [&](std::string id, auto change) {
        Card made = test::sample_card(std::move(id), CardKind::Finished, "chat");
        made.web_links = {{{link, "App"}}};
        change(made);
        return made;
    };
    const auto as_is = [](Card&) {};
    test.lock()->store.deck = {
        card("shown", as_is),
        card("unread", as_is),
        card("summing up", [](Card& made) { made.summarising = true; }),
        card("question", [](Card& made) { made.kind = CardKind::Question; }),
        card("foreign", [](Card& made) { made.agent = AgentKind::Codex; }),
        card("no chat", [](Card& made) { made.session_id.reset(); }),
        card("other link", [](Card& made) { made.web_links = {{{"http://localhost:3001/"}}}; }),
    };
    // This card is in the deck as well, so its id in this list is all that hides it. The skipped
    // and the answered card are in no deck; of these two only the skipped one still counts as on
    // show.
    test.lock()->store.reading_card_ids = {"unread"};
    test.lock()->store.skipped = {card("skipped", as_is)};
    test.lock()->store.held = HeldAnswer{.card = card("answered", as_is)};

    // Gives 0 for a link that was let through, which matches neither code expected below.
    const auto refusal = [&](std::string card_id, std::string asked) {
        const auto checked = preview_link_check(test, {.link = asked, .card_id = card_id});
        const auto* refused = std::get_if<PreviewRefusal>(&checked);
        return refused ? refused->code : 0;
    };
    // The chat works in the home folder, which is no project: the link itself passed.
    EXPECT_EQ(refusal("shown", link), 502);
    EXPECT_EQ(refusal("skipped", link), 502);
    for (const char* hidden : {"unread", "summing up", "question", "foreign", "no chat",
                               "other link", "answered", "missing"}) {
        EXPECT_EQ(refusal(hidden, link), 410) << hidden;
    }
    // Only the card's side is brought into canonical form: a card may show the link in capitals,
    // but the request must already ask for it in lower case.
    EXPECT_EQ(refusal("shown", "HTTP://LOCALHOST:3000/app"), 410) << "not in canonical form";
    const auto with_chat =
        preview_link_check(test, {.link = link, .card_id = "shown", .chat_id = "chat"});
    EXPECT_EQ(std::get<PreviewRefusal>(with_chat).code, 410) << "a card and a chat at once";
}

}  // namespace
}  // namespace pelko::chats
