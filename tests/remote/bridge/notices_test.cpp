#include <gmock/gmock.h>

#include "remote/bridge/notice_book.h"
#include "remote/bridge/push_notice.h"
#include "tests/support/sample_cards.h"

namespace pelko::bridge {
namespace {

using enum WakeReason;
using test::sample_card;

TEST(Notices, FollowTheKindOfCardAndThePhonesWishes) {
    using Prefs = wire::NotifyPrefs;
    const struct {
        CardKind kind;
        bool from_routine;
        WakeReason reason;
        bool Prefs::*preference;
        bool wakes_without_prefs = true;
    } cases[] = {
        {CardKind::Permission, false, NeedsYou, &Prefs::needs_you},
        {CardKind::Question, true, NeedsYou, &Prefs::routine},
        {CardKind::Finished, false, Finished, &Prefs::finished},
        {CardKind::Finished, true, Routine, &Prefs::routine},
        {CardKind::Brief, true, Routine, &Prefs::routine},
        {CardKind::Brief, false, Routine, &Prefs::routine, false},
    };
    const Prefs all{true, true, true};
    for (const auto& each : cases) {
        SCOPED_TRACE(&each - cases);
        Card card = sample_card("c", each.kind);
        if (each.from_routine) card.routine.emplace();
        Prefs only, all_others = all;
        only.*each.preference = true;
        all_others.*each.preference = false;
        EXPECT_EQ(wake_reason(card, &only), each.reason);
        EXPECT_EQ(wake_reason(card, &all_others), std::nullopt);
        EXPECT_EQ(wake_reason(card, nullptr).has_value(), each.wakes_without_prefs);
        card.started_by = AgentKind::Codex;
        EXPECT_EQ(wake_reason(card, &all), std::nullopt);
    }
    EXPECT_EQ(wake_reason(sample_card("c", CardKind::Setup), &all), std::nullopt);
}

TEST(Notices, ComeAgainOnlyForANewVersionOrANewNeed) {
    NoticeBook book;
    Card card = sample_card("c");
    book.record_notice(card, "phone", Finished);
    EXPECT_TRUE(book.already_notified(card, "phone", Finished));
    EXPECT_FALSE(book.already_notified(card, "tablet", Finished));
    EXPECT_FALSE(book.already_notified(card, "phone", NeedsYou));

    book.record_notice(card, "phone", NeedsYou);
    EXPECT_TRUE(book.already_notified(card, "phone", NeedsYou));
    card.created_at = "later";
    EXPECT_FALSE(book.already_notified(card, "phone", Finished));
}

TEST(Notices, StayInTheBookUntilEveryPhoneHasHeardOfTheEnd) {
    NoticeBook book;
    for (const char* phone : {"phone", "tablet"})
        book.record_notice(sample_card("c"), phone, Finished);
    book.record_removal("c", {"tablet"});
    EXPECT_EQ(book.notified("c")->peers, IdSet{"tablet"});
    EXPECT_THAT(book.notified_cards_off_deck({}), testing::ElementsAre("c"));
    book.record_removal("c", {});
    EXPECT_TRUE(book.cards.empty());
}

TEST(Notices, NameTheAgentAndProjectAndFitOneLine) {
    const Machine studio{"m1", "Studio"};
    Card card = sample_card("c", CardKind::Permission, "chat");
    EXPECT_EQ(card_notice(card, {}, studio).title, "Studio");
    card.project = "ledger";
    EXPECT_EQ(card_notice(card, {}, studio).title, "ledger");

    card.title = " Run\r\n\r\n  this? ";
    card.detail = Detail{.text = std::string(160, 'x') + "é"};
    card.secondary = {{{.id = "session"}}};
    const Session chats[] = {{.id = "chat", .agent = AgentKind::Codex}};
    const PushNotice notice = card_notice(card, chats, studio);
    EXPECT_EQ(notice.title, "Codex · ledger");
    EXPECT_EQ(notice.body, "Run this?");
    EXPECT_EQ(notice.detail, std::string(160, 'x') + "…");
    EXPECT_TRUE(notice.has_session_action);
    EXPECT_EQ(seal_push_notice("dG9vIHNob3J0", notice), std::nullopt);
}

}  // namespace
}  // namespace pelko::bridge
