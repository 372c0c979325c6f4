/*
 * Checks that a chat can be archived while it is quiet and still looks as the user saw it, and
 * that the archive can be undone for a few seconds. Each test arranges the store and calls
 * archive(), which hands archive_chat_checked a summary, the card seen and a lookup of held words.
 * Comparing the whole app state before and after shows that a refusal or an undo leaves nothing
 * behind.
 */
#include "core/store/archive.h"

#include <map>

#include "core/store/views.h"
#include "tests/core/store/store_fixture.h"
#include "tests/support/results.h"

namespace pelko::test {
namespace {

constexpr auto changed = "This chat has changed. Refresh and try again.";
constexpr auto busy = "Wait until this chat finishes before archiving it.";

class Archive : public StoreFixture {
protected:
    // The lookup reads held_words when it is called, so a test may fill the map just before
    // archiving. A card without an entry counts as holding no words.
    Result<void> archive() {
        const auto held = [&](const Card& card) {
            const auto words = held_words.find(card.id);
            return words == held_words.end() ? HeldWords::None : words->second;
        };
        return archive_chat_checked(store, summary, seen, "undo-1", now, held);
    }

    /// The cards that hold words of the user's, by id.
    std::map<std::string, HeldWords> held_words;

    Card card = sample_card("card", CardKind::Finished, "chat");
    // Working and live do not make the chat busy here, as the state kept in the store decides.
    // Neither they nor the snippet reach the archived summary, which is expected to hold the id
    // alone.
    SessionSummary summary{
        .id = "chat", .state = SessionState::Working, .live = true, .snippet = "…"};
    // Built from card, which must stay declared above it because members are initialised in that
    // order.
    std::optional<ArchiveCard> seen = ArchiveCard{card.id, card.created_at};
};

TEST_F(Archive, TakesTheChatAndItsCardAndCanBeUndone) {
    add_chat("chat", SessionState::Finished);
    // The card sits between two others, so the undo has to find its old place and not just add it
    // at an end.
    store.skipped = {sample_card("before"), card, sample_card("after")};
    AppState before = store_app_state(store);

    must(archive());
    EXPECT_EQ(*store.archived.find("chat"), SessionSummary{.id = "chat"});
    EXPECT_EQ(store.skipped.size(), 2);
    EXPECT_EQ(state_of("chat"), SessionState::Idle);
    EXPECT_EQ(error_of(archive()), changed);

    EXPECT_FALSE(undo_archive_chat(store, "chat", "undo-2", now));
    // A wrong token or a late call changes nothing, so the third undo, at four seconds, still
    // works.
    EXPECT_FALSE(undo_archive_chat(store, "chat", "undo-1", now + 5s));
    EXPECT_TRUE(undo_archive_chat(store, "chat", "undo-1", now + 4s));
    // The undo does not turn the revision back: the archive and the undo each move it on.
    before.archive_revision = 2;
    EXPECT_EQ(store_app_state(store), before);
}

TEST_F(Archive, RefusesAChatThatIsNotAsQuietAsTheUserSawIt) {
    // Where two reasons apply, the rows fix which one is told: a busy chat comes before unsent
    // words, and words not sent come before words that may have arrived.
    const std::pair<std::function<void()>, std::string_view> cases[] = {
        {[&] { store.deck.clear(); }, changed},
        {[&] { store.deck[0].created_at = "later"; }, changed},
        {[&] { add_chat("chat", SessionState::NeedsYou); }, busy},
        {[&] { store.sessions.erase("chat"); }, busy},
        {[&] { store.replies_in_flight["chat"] = 1; }, busy},
        {[&] { store.held = HeldAnswer{.card = card}; }, busy},
        {[&] { store.skipped = {card}; }, busy},
        {[&] { store.deck[0].kind = CardKind::Question; }, busy},
        {[&] { store.waiting_card_ids = {"card"}; }, busy},
        {[&] { store.reading_card_ids = {"card"}; }, busy},
        // Cards with the user's words: the archive would lose them once its undo window is over.
        {[&] {
             held_words = {{"card", HeldWords::NotSent}};
         },
         unsent_words_refusal},
        {[&] {
             store.skipped = {sample_card("notice", CardKind::Finished, "chat")},
             held_words = {{"notice", HeldWords::NotSent}};
         },
         unsent_words_refusal},
        // Words that may have reached the agent are not said to be unsent, unless others were not.
        {[&] {
             held_words = {{"card", HeldWords::MayHaveReached}};
         },
         unconfirmed_words_refusal},
        {[&] {
             store.skipped = {sample_card("notice", CardKind::Finished, "chat")},
             held_words = {{"card", HeldWords::MayHaveReached}, {"notice", HeldWords::NotSent}};
         },
         unsent_words_refusal},
        {[&] {
             add_chat("chat", SessionState::Working), held_words = {{"card", HeldWords::NotSent}};
         },
         busy},
    };
    for (const auto& entry : cases) {
        store = store_new(now, 5s);
        held_words.clear();
        add_chat("chat", SessionState::Finished);
        store.deck = {card};
        entry.first();
        const AppState before = store_app_state(store);
        EXPECT_EQ(error_of(archive()), entry.second) << "case " << &entry - cases;
        EXPECT_EQ(store_app_state(store), before);
    }
}

TEST_F(Archive, ACopyIsNotDisturbedByLaterChanges) {
    store.archived.put({.id = "a"});
    // Taken before the erasure and the put, so a copy that shared changeable contents would show
    // "b".
    const ArchivedChats copy = store.archived;
    store.archived.erase("a");
    store.archived.put({.id = "b"});
    EXPECT_THAT(ids_of(copy.summaries()), testing::ElementsAre("a"));
    EXPECT_THAT(ids_of(store.archived.summaries()), testing::ElementsAre("b"));
}

}  // namespace
}  // namespace pelko::test
