/*
 * Tests how a deck of cards and chats is compared, split and shortened for the phone. diff_decks
 * turns two decks into changes, split_deck_changes cuts these into batches, and is_interesting and
 * only_last_active_changed judge them. build_phone_deck brings a whole deck under
 * deck_budget_bytes, first by shortening and then by leaving things out, and adds a note on what
 * was lost. fit_deck_delta may only shorten.
 */
#include <gmock/gmock.h>

#include "base/json/codec.h"
#include "base/utility.h"
#include "remote/bridge/deck_budget.h"
#include "tests/support/sample_cards.h"

namespace pelko::bridge {
namespace {

using test::ids_of;
using test::sample_card;
using testing::ElementsAre;

const Machine studio{"m1", "Studio"};
const std::string only_follow_ups = "Open the host computer to edit shortened follow-ups.";
const std::string left_out = "Some older cards or chats are only shown on your computer.";

std::string filler(size_t bytes) {
    return std::string(bytes, 'x');
}

// follow_ups stays unset when no texts are given, since an empty queue would be different data and
// take up bytes of its own.
Session chat(std::string id, size_t title_bytes = 0, std::vector<std::string> follow_ups = {}) {
    Session session{.id = std::move(id), .title = filler(title_bytes)};
    if (!follow_ups.empty()) session.follow_ups.emplace();
    for (std::string& text : follow_ups)
        session.follow_ups->items.push_back({.text = std::move(text)});
    return session;
}

/// A card that no shortening makes smaller.
Card bulky(std::string id, size_t bytes, CardKind kind = CardKind::Question) {
    Card card = sample_card(std::move(id), kind);
    card.title = filler(bytes);
    return card;
}

// Works out a deck's size apart from the code under test: a fixed 200 plus the JSON of its four
// parts. The exact test below holds only while both reckon alike.
size_t measured(const Deck& deck) {
    return 200 + fmt::format("[{},{},{},{}]", json::to_text(deck.machine),
                             json::to_text(deck.sessions), json::to_text(deck.deck),
                             json::to_text(deck.skipped))
                     .size();
}

// Gives each change as a sign and an id. An updated chat gets the same plus as an added card.
std::vector<std::string> described(const DeckChanges& changes) {
    std::vector<std::string> texts;
    for (const auto& change : changes) {
        texts.push_back(std::visit(
            Overloaded{
                [](const wire::CardAdded& added) { return "+" + added.card.id; },
                [](const wire::CardRemoved& removed) { return "-" + removed.card_id; },
                [](const wire::SessionUpdated& updated) { return "+" + updated.session.id; },
                [](const wire::SessionRemoved& removed) { return "-" + removed.session_id; }},
            change));
    }
    return texts;
}

TEST(DeckChanges, ComeInOrderAndAreCutWhereASecondNoticeMayBeDue) {
    const Deck before{
        studio,
        {chat("same"), chat("old"), chat("edited")},
        {sample_card("kept"), sample_card("told"), sample_card("untold"), sample_card("c")}};
    // Against the deck before, a new order alone is no change, and a card with a new title comes
    // as added, without a removal.
    const Deck after{studio,
                     {chat("edited", 1), chat("same")},
                     {sample_card("new"), bulky("c", 1), sample_card("kept")}};
    // "told" has had a notice and "untold" has not, yet both removals end up in the first batch.
    NoticeBook book;
    book.record_notice(sample_card("told"), "phone", WakeReason::Finished);

    const auto batches = split_deck_changes(diff_decks(before, after), book);
    ASSERT_EQ(batches.size(), 3);
    EXPECT_THAT(described(batches[0]), ElementsAre("-old", "+edited", "-told", "-untold"));
    EXPECT_THAT(described(batches[1]), ElementsAre("+new"));
    EXPECT_THAT(described(batches[2]), ElementsAre("+c"));
    EXPECT_TRUE(is_interesting(before, batches[1]));
    // The phone already had "c", so its new title does not count as interesting, unlike the card
    // that is new.
    EXPECT_FALSE(is_interesting(before, batches[2]));
}

TEST(DeckChanges, OnlyAMovedTimeOfActivityCanWait) {
    const Deck before{studio, {chat("a")}};
    Deck after = before;
    after.sessions[0].last_active = "later";
    EXPECT_TRUE(only_last_active_changed(before, diff_decks(before, after)));

    // The edits add up on one deck. Pinning can no longer wait but is not interesting; the change
    // of state after it is.
    after.sessions[0].pinned = true;
    EXPECT_FALSE(only_last_active_changed(before, diff_decks(before, after)));
    EXPECT_FALSE(is_interesting(before, diff_decks(before, after)));

    after.sessions[0].state = SessionState::Working;
    EXPECT_TRUE(is_interesting(before, diff_decks(before, after)));
}

TEST(DeckBudget, IsExactToTheByte) {
    Deck deck{
        studio, {chat("a"), chat("b")}, {bulky("c", 0)}, {sample_card("d"), sample_card("e")}};
    // The title was empty when measured and each x is one byte in JSON, so this fills the deck to
    // the last byte of the budget.
    deck.deck[0].title = filler(deck_budget_bytes - measured(deck));
    EXPECT_EQ(build_phone_deck(deck).deck, deck);
    EXPECT_EQ(build_phone_deck(deck).note, std::nullopt);

    deck.deck[0].title += 'x';
    // One byte too many costs the last skipped card first; the chats stay, though neither has a
    // card.
    EXPECT_THAT(ids_of(build_phone_deck(deck).deck.skipped), ElementsAre("d"));
    EXPECT_EQ(build_phone_deck(deck).note, left_out);
}

TEST(DeckBudget, CutsFollowUpsFirstAndBetweenCharacters) {
    // A cut at 2048 bytes would split the euro sign, which takes bytes 2048 to 2050, so the text
    // ends after 2047. The 2068 bytes of the other are left whole.
    const Deck deck{studio,
                    {chat("a", 0, {filler(2068), filler(2047) + "€" + filler(200'000)})},
                    {},
                    {sample_card("skipped")}};
    const auto [fitted, note] = build_phone_deck(deck);
    EXPECT_THAT(fitted.sessions[0].follow_ups->items,
                ElementsAre(FollowUp{.text = filler(2068)},
                            FollowUp{.text = filler(2047) + "…", .truncated = true}));
    // Shortening the queue was enough, so even the skipped card stays.
    EXPECT_EQ(fitted.skipped, deck.skipped);
    EXPECT_EQ(note, only_follow_ups);
}

TEST(DeckBudget, ShortensCardsFromTheLastUntilItFits) {
    Card wordy = sample_card("wordy");
    wordy.body = filler(100'000);
    // The closing words take 27 bytes, so a cut text has 2048 + 27 = 2075. Cutting this one would
    // save nothing, and it stays whole.
    wordy.detail = Detail{.text = filler(2075)};
    wordy.web_links = {{{"1"}, {"2"}, {"3"}}};
    wordy.edits = {{{.path = "a", .lines = {{"+x"}}}}};
    const Deck fitted = build_phone_deck({studio, {chat("a")}, {wordy, wordy}}).deck;

    // Both cards start out equal. Shortening the last is enough, so the first keeps everything.
    EXPECT_EQ(fitted.deck[0], wordy);
    wordy.body = filler(2048) + "\n\n… continues on your Mac";
    wordy.web_links->pop_back();
    wordy.edits->front().lines.reset();
    EXPECT_EQ(fitted.deck[1], wordy);
    EXPECT_EQ(fitted.sessions.size(), 1);
}

TEST(DeckBudget, DropsChatsWithoutCardsFirstAndOnlyUntilCutsWillDo) {
    const Card card = sample_card("c", CardKind::Question, "carded");
    const Deck titled{
        studio, {chat("a", 60'000), chat("b", 60'000), chat("carded", 60'000)}, {card}};
    // Three titles make 180,000 bytes. "b" is the last chat without a card and goes; then 120,000
    // fit.
    EXPECT_THAT(ids_of(build_phone_deck(titled).deck.sessions), ElementsAre("a", "carded"));

    // 500 texts of 276 bytes are 138,000 bytes. With "b" gone, cutting them to 32 bytes each is
    // enough to keep "a".
    const auto queued = [](size_t count) { return std::vector(count, filler(276)); };
    const Deck stubs =
        build_phone_deck({studio, {chat("a", 0, queued(500)), chat("b", 150'000)}}).deck;
    ASSERT_THAT(ids_of(stubs.sessions), ElementsAre("a"));
    EXPECT_EQ(stubs.sessions[0].follow_ups->items[0].text, filler(32) + "…");

    // The longer title leaves less room, so each text shrinks to the ellipsis alone. No chat is
    // lost, as the note shows.
    const auto [bare, note] = build_phone_deck({studio, {chat("a", 90'000, queued(500))}});
    EXPECT_EQ(bare.sessions.at(0).follow_ups->items[0].text, "…");
    EXPECT_LE(measured(bare), deck_budget_bytes);
    EXPECT_EQ(note, only_follow_ups);
}

TEST(DeckBudget, ThenDropsFilesAnnouncementsAndAllButTheTopCard) {
    Card with_files = sample_card("files");
    with_files.files = std::vector(3, FileRef{.name = filler(60'000)});
    // Two names of 60,000 bytes fit and three do not, so one file is dropped and the card stays.
    EXPECT_EQ(build_phone_deck({studio, {}, {with_files}}).deck.deck[0].files->size(), 2);

    Card report = bulky("report", 50'000, CardKind::Brief);
    // A brief with a routine outlasts a plain one: of three cards of 50,000 bytes the plain brief
    // goes, although it is on top.
    report.routine.emplace();
    const auto kept = [](std::vector<Card> cards) {
        return ids_of(build_phone_deck({studio, {}, std::move(cards)}).deck.deck);
    };
    EXPECT_THAT(kept({bulky("brief", 50'000, CardKind::Brief), bulky("ask", 50'000), report}),
                ElementsAre("ask", "report"));
    // The top card stays even when it is over the budget by itself.
    EXPECT_THAT(kept({bulky("huge", 200'000), bulky("small", 1)}), ElementsAre("huge"));
}

TEST(DeckBudget, ShortensADeltaButDropsNothingOfIt) {
    Card wordy = sample_card("wordy");
    wordy.body = filler(200'000);
    const wire::SessionUpdated short_queue{chat("a", 0, {filler(200)})};
    wire::payload::DeckDelta delta{studio, {short_queue, wire::CardAdded{wordy}}};
    EXPECT_TRUE(fit_deck_delta(delta));
    EXPECT_EQ(delta.changes[0], wire::DeckChange(short_queue));
    // The body is cut to 2048 bytes plus 27 of closing words, while the short queue is left as it
    // was.
    EXPECT_EQ(std::get<wire::CardAdded>(delta.changes[1]).card.body->size(), 2075);

    // Titles are not shortened, so the delta cannot fit and the caller is told with false.
    delta.changes.emplace_back(wire::CardAdded{bulky("huge", 200'000)});
    EXPECT_FALSE(fit_deck_delta(delta));
}

}  // namespace
}  // namespace pelko::bridge
