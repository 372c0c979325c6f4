#include <gmock/gmock.h>

#include "base/files.h"
#include "base/json/codec.h"
#include "base/time.h"
#include "core/state/state_journal.h"
#include "tests/support/results.h"
#include "tests/support/sample_cards.h"
#include "tests/support/scratch.h"

namespace pelko::test {
namespace {

using testing::ElementsAre;

Persisted brought(std::string card_id, std::string title = "") {
    Card card = sample_card(card_id, CardKind::Finished, "chat-" + card_id);
    if (!title.empty()) card.title = std::move(title);
    Persisted saved;
    saved.deck.push_back(std::move(card));
    saved.messages["chat-" + card_id] = "The words of " + card_id;
    saved.card_records[card_id] = {.digest = "d-" + card_id};
    return saved;
}

/// The ids of the cards that a start finds, with the state file of that text.
std::vector<std::string> started_with(const Scratch& home, std::string_view state_text) {
    Persisted saved;
    saved.deck = {sample_card("kept")};
    apply_state_journal(files::read(home / "state.journal").value_or(""), state_text, saved);
    return ids_of(saved.deck);
}

TEST(StateJournal, ALineAddsToTheStateFileThatItFollowsAlone) {
    const Scratch home;
    Persisted saved;
    saved.deck = {sample_card("replaced"), sample_card("other")};
    saved.skipped = {sample_card("put off")};
    const auto line = [](std::string_view digest, const Persisted& brought) {
        std::string text = "\n{\"follows\":[\"" + std::string(digest) + "\"],\"brought\":";
        return text + json::to_text(brought) + "}";
    };
    const auto follows = state_digest("the text");
    const std::string journal =
        line(follows, brought("replaced", "A new turn")) + line(follows, brought("put off")) +
        line(state_digest("another text"), brought("stale")) +
        // What a killed write left half done, before the next line.
        line(follows, brought("torn")).substr(0, 30) + line(follows, brought("new"));

    EXPECT_EQ(apply_state_journal(journal, "the text", saved), 3u);
    EXPECT_THAT(ids_of(saved.deck), ElementsAre("replaced", "other", "new"));
    EXPECT_EQ(saved.deck[0].title, "A new turn");
    EXPECT_THAT(ids_of(saved.skipped), ElementsAre("put off"));
    EXPECT_EQ(saved.messages["chat-new"], "The words of new");
    EXPECT_EQ(saved.card_records["new"].digest, "d-new");
}

// A card that the state file has put off until a time, brought again with none (the next turn's
// card in its place, with the user's draft), shows on the deck and not among the cards put off; one
// still put off stays there.
TEST(StateJournal, ACardBroughtWithNoTimeToReturnIsNoLongerPutOff) {
    for (const bool still_put_off : {false, true}) {
        SCOPED_TRACE(still_put_off);
        const Timestamp later = parse_rfc3339("2030-01-01T00:00:00Z").value();
        Persisted saved;
        saved.deck = {sample_card("other")};
        saved.skipped = {sample_card("put off")};
        saved.skipped[0].return_at = later;
        auto next_turn = brought("put off", "A new turn");
        next_turn.deck[0].draft = "Run the tests";
        if (still_put_off) next_turn.deck[0].return_at = later;
        const std::string journal = "\n{\"follows\":[\"" + state_digest("the text") +
                                    "\"],\"brought\":" + json::to_text(next_turn) + "}";

        EXPECT_EQ(apply_state_journal(journal, "the text", saved), 1u);
        const auto& where = still_put_off ? saved.skipped : saved.deck;
        using Ids = std::vector<std::string>;
        const Ids on_deck = still_put_off ? Ids{"other"} : Ids{"other", "put off"};
        const Ids put_off = still_put_off ? Ids{"put off"} : Ids{};
        EXPECT_EQ(ids_of(saved.deck), on_deck);
        EXPECT_EQ(ids_of(saved.skipped), put_off);
        EXPECT_EQ(where.back().title, "A new turn");
        EXPECT_EQ(where.back().draft, "Run the tests");
    }
}

// A kill at any moment of a replacement finds, beside whichever file is there, what it lacks.
TEST(StateJournal, EveryTextOfTheStateFileFindsWhatItLacks) {
    const Scratch home;
    const Path state_file = home.write("state.json", "old");
    StateJournal journal(home / "state.journal", state_file);

    must(journal.append(5, brought("before")));
    EXPECT_THAT(started_with(home, "old"), ElementsAre("kept", "before"));

    // The new text holds the changes up to 5; a card of change 7 comes while it is written.
    must(journal.begin_replacing(state_digest("new"), 5));
    must(journal.append(7, brought("during")));
    EXPECT_THAT(started_with(home, "old"), ElementsAre("kept", "before", "during"));
    EXPECT_THAT(started_with(home, "new"), ElementsAre("kept", "during"));

    journal.end_replacing(true);
    EXPECT_THAT(started_with(home, "old"), ElementsAre("kept"));
    EXPECT_THAT(started_with(home, "new"), ElementsAre("kept", "during"));
    must(journal.append(8, brought("after")));
    EXPECT_THAT(started_with(home, "new"), ElementsAre("kept", "during", "after"));

    // A replacement that failed leaves the old text in charge.
    must(journal.begin_replacing(state_digest("failed"), 8));
    journal.end_replacing(false);
    must(journal.append(9, brought("later")));
    EXPECT_THAT(started_with(home, "new"), ElementsAre("kept", "during", "after", "later"));

    // Once the state file holds everything, the journal is gone.
    must(journal.begin_replacing(state_digest("newest"), 9));
    journal.end_replacing(true);
    EXPECT_FALSE(files::exists(home / "state.journal"));
}

TEST(StateJournal, NothingIsJournaledBesideAStateFileThatCannotBeRead) {
    const Scratch home;
    const Path state_file = home.make_folder("state.json");
    StateJournal journal(home / "state.journal", state_file);
    EXPECT_FALSE(journal.append(1, brought("card")));
    EXPECT_FALSE(files::exists(home / "state.journal"));

    // Without a state file the journal follows the empty text.
    const Scratch fresh;
    StateJournal first(fresh / "state.journal", fresh / "state.json");
    must(first.append(1, brought("card")));
    EXPECT_THAT(started_with(fresh, ""), ElementsAre("kept", "card"));
}

}  // namespace
}  // namespace pelko::test
