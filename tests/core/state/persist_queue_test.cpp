/*
 * Checks how changes to the core's state get to disk and what a save costs. Tests edit the state
 * under its lock and publish the change, then flush, write the queue or move the frozen clock, and
 * read the files back. Cards that events bring go through a journal first, which a restart after a
 * kill brings together with the state file. The later tests compare saves that reuse earlier
 * copies with a record built from scratch, by their text and by which copies are shared.
 */
#include <gmock/gmock.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "base/data_file.h"
#include "base/json/codec.h"
#include "core/deck/cards.h"
#include "core/state/persist_queue.h"
#include "core/state/persisted.h"
#include "core/state/snapshot.h"
#include "core/store/answers.h"
#include "core/store/cards.h"
#include "tests/core/store/store_fixture.h"
#include "tests/support/core/test_core.h"
#include "tests/support/eventually.h"
#include "tests/support/results.h"
#include "tests/support/test_clock.h"

namespace pelko::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Key;
using testing::Not;

class Persistence : public testing::Test {
protected:
    // Edits and enters the publishing call under one lock, so no other thread's change comes
    // between the two.
    void change(auto edit) {
        auto state = test.lock();
        edit(*state);
        publish_core_change(test, state);
    }

    /// The next save's copies, which must make the record that a save from scratch makes.
    PersistedCopies::Taken take_as_from_scratch(PersistedCopies& copies, std::string_view what) {
        // Both records are made from one time and under one lock; otherwise they could differ for
        // reasons that have nothing to do with the copies.
        const auto now = wall_now();
        auto state = test.lock();
        auto taken = copies.take(*state, now);
        // Comparing the whole text shows a stale copy wherever it sits in the record. The copies
        // are handed back so that a caller can also look at which of them were reused.
        EXPECT_EQ(json::to_text(whole_persisted(taken)),
                  json::to_text(store_to_persisted(*state, now)))
            << what;
        return taken;
    }

    void add_card(std::string id) {
        change([&](CoreState& state) { state.store.deck.push_back(sample_card(id)); });
    }

    /// As a hook event brings a finished card of the chat "chat".
    void bring_card(std::string id) {
        auto state = test.lock();
        // Read before the push, as publish_event_change gets it to set against the count that the
        // push leaves behind.
        const auto kept_before = state->store.kept_cards_added;
        deck::push_card(state, sample_card(id, CardKind::Finished, "chat"),
                        deck::OnNextTurn::Replace);
        publish_event_change(test, state, kept_before);
    }

    std::string state_text() const { return test.home.read(".pelko/state.json"); }
    // Polls, because a write that the clock sets off happens in the background and may not be done
    // when advance returns.
    bool comes_to_hold(std::string_view text) const {
        return eventually([&] { return state_text().contains(text); });
    }
    /// Every write makes a new file.
    std::uint64_t inode_of(const Path& file) const { return must(files::status(file)).inode; }

    // Declared before the core, so that time is already frozen when the core is built and stays so
    // until the core is gone: members are built in this order and destroyed in reverse.
    TestClock clock{TestClock::Pace::Frozen};
    TestCore test;
};

TEST_F(Persistence, ABurstIsWrittenOneIntervalAfterItsFirstChange) {
    add_card("first");
    clock.advance(900ms);
    add_card("second");
    // A flush does not force out cards added this way, unlike an answer: they keep to the
    // interval, which at 900 ms is not over.
    flush_persist_now(test);
    EXPECT_EQ(state_text(), "");

    // Makes 1 s since "first". The second change did not start the interval anew, so both cards
    // are written now.
    clock.advance(100ms);
    EXPECT_TRUE(comes_to_hold("second"));
}

TEST_F(Persistence, AnAnswerAndItsUndoAreOnDiskWhenTheFlushReturns) {
    change([](CoreState& state) { state.store.deck.push_back(sample_reply_card("card")); });
    change([](CoreState& state) {
        const Answer reply{.card_id = "card", .action = "reply", .note = "Ship it"};
        (void)store_apply_answer(state.store, reply, wall_now());
    });
    // The clock has not moved, so it is the flush that writes the answer, and the file can be read
    // without polling.
    flush_persist_now(test);
    EXPECT_THAT(state_text(), HasSubstr("Ship it"));

    // Taking the answer back has to be as prompt: were it left to the interval, a crash could
    // bring back a reply that the user had undone.
    change([](CoreState& state) { (void)undo_held_answer(state.store, wall_now()); });
    flush_persist_now(test);
    EXPECT_THAT(state_text(), testing::Not(HasSubstr("Ship it")));
}

// Whatever a window or a phone has shown must come back after a crash.
TEST_F(Persistence, ACardThatAnEventBroughtIsOnDiskBeforeAnyoneSeesIt) {
    test.add_session("chat");
    bring_card("first");
    EXPECT_THAT(ids_of(current_snapshot(test)->state.deck), ElementsAre("first"));
    // The state file follows within the interval: the journal has the card.
    EXPECT_THAT(state_text(), Not(HasSubstr("first")));
    // Nothing in memory outlives the kill. The state file did not have the card a moment ago, so
    // the deck that the next lock shows has it from the journal.
    test.kill();
    EXPECT_THAT(ids_of(test.lock()->store.deck), ElementsAre("first"));

    // A disk that fails holds nobody back.
    mark_protected_unreadable(test.config.state_file());
    // The mark on the state file keeps the journal from being written as well, yet the snapshot
    // shows the card: publishing goes on although nothing could be stored.
    bring_card("second");
    EXPECT_THAT(ids_of(current_snapshot(test)->state.deck), ElementsAre("first", "second"));
    EXPECT_THAT(test.home.read(test.config.state_journal_file()), Not(HasSubstr("second")));
    clear_protected_unreadable(test.config.state_file());
}

// A hook's wait costs what its card costs, however large the deck: the state file follows.
TEST_F(Persistence, TheJournalHoldsWhatEventsBroughtUntilTheStateFileHasIt) {
    test.add_session("chat");
    const auto journal = [&] { return test.home.read(test.config.state_journal_file()); };
    // The clock stands still here, so the flush gets the card into the journal without the state
    // file being due.
    const auto bring_and_flush = [&](std::string id) {
        bring_card(std::move(id));
        flush_persist_now(test);
    };
    bring_and_flush("first");
    EXPECT_THAT(journal(), HasSubstr("first"));
    EXPECT_THAT(state_text(), Not(HasSubstr("first")));

    clock.advance(1s);
    EXPECT_TRUE(comes_to_hold("first"));
    // Waited for separately, since the state file can already hold the card while the journal has
    // yet to be removed.
    EXPECT_TRUE(eventually([&] { return !files::exists(test.config.state_journal_file()); }));

    // The journal starts afresh after the state file took over, so it holds "second" without
    // "first".
    bring_and_flush("second");
    EXPECT_THAT(journal(), Not(HasSubstr("first")));
    // What the state file has since had is not taken back by what the journal holds.
    change([](CoreState& state) { state.store.deck[0].title = "Read again"; });
    // Puts the new title into the state file at once. "third" then arrives by the journal alone,
    // so the restart has to join the two: the title from the file and the last card from the
    // journal.
    write_persist_queue(test);
    bring_and_flush("third");
    test.kill();
    const auto deck = test.lock()->store.deck;
    EXPECT_THAT(ids_of(deck), ElementsAre("first", "second", "third"));
    EXPECT_EQ(deck[0].title, "Read again");
}

TEST_F(Persistence, OnlyAFileWhoseTextDiffersIsWrittenAlsoAfterARestart) {
    add_card("card");
    test.stop();
    // Stopping has written both files; must would fail here if either were absent. A later write
    // replaces the file, so an unchanged inode shows that it was left alone.
    const auto state_inode = inode_of(test.config.state_file());
    const auto settings_inode = inode_of(test.config.settings_file());

    // The core runs again from here and has written nothing itself yet. It still has to know that
    // the state file's text is up to date, or it would write that file along with the settings.
    change([](CoreState& state) { state.store.settings.edge_tab = false; });
    write_persist_queue(test);
    EXPECT_EQ(inode_of(test.config.state_file()), state_inode);
    EXPECT_NE(inode_of(test.config.settings_file()), settings_inode);
}

TEST_F(Persistence, AFailedWriteSparesTheOtherFileAndIsTriedAgain) {
    add_card("card");
    // Blocks the state file alone. The settings file goes out in the same pass and must not be
    // held up by it.
    mark_protected_unreadable(test.config.state_file());
    write_persist_queue(test);
    EXPECT_EQ(state_text(), "");
    EXPECT_TRUE(files::exists(test.config.settings_file()));

    clear_protected_unreadable(test.config.state_file());
    // No further change is published after the block is lifted: the card kept from the failed
    // write is tried again once the interval has passed.
    clock.advance(1s);
    EXPECT_TRUE(comes_to_hold("card"));
}

TEST_F(Persistence, OneCardTellsOfSavesThatFailUntilOneWorks) {
    // Finds the notice by its title, as its id is not known here. The cards are copied, so the
    // result can be used after the lock is let go.
    const auto notices = [&] {
        std::vector<Card> found;
        const auto state = test.lock();
        for (const Card& card : state->store.deck) {
            if (card.title == "Pelko can't save right now") found.push_back(card);
        }
        return found;
    };
    const auto count = [](std::string_view text, std::string_view part) {
        size_t found = 0;
        for (size_t at = text.find(part); at != text.npos; at = text.find(part, at + 1)) ++found;
        return found;
    };
    add_card("first");
    // A folder that holds something cannot be replaced by a file.
    test.home.write(".pelko/state.json/in the way", "");
    // Starts before the first failing save, because the log is expected to tell of the failure
    // just once, at its beginning.
    testing::internal::CaptureStderr();
    write_persist_queue(test);
    // Has to stop the test on failure, since the next check reads the first notice.
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(notices()[0].body,
              fmt::format("Pelko could not save to {} (Is a directory). Your cards and answers are "
                          "kept while Pelko runs, but would be lost if it stopped. It keeps "
                          "trying, and this card goes once a save works.",
                          test.config.data_home.string()));
    EXPECT_FALSE(test.core().persist_queue->is_saved());

    // The notice is the deck's, not the saved deck's.
    EXPECT_THAT(json::to_pretty_text(store_to_persisted(test.lock(), wall_now())),
                Not(HasSubstr("can't save")));

    // Two more saves fail, with a new card and after an interval, and neither adds a second notice
    // to the deck.
    add_card("second");
    write_persist_queue(test);
    clock.advance(1s);
    write_persist_queue(test);
    EXPECT_EQ(notices().size(), 1u);

    // Clears the folder out of the way; the next try after the interval can then put the file in
    // its place.
    must(files::remove_tree(test.config.state_file()));
    clock.advance(1s);
    EXPECT_TRUE(comes_to_hold("second"));
    // Polled on its own: the notice leaves the deck after the save has worked, so the file may
    // hold "second" a little earlier.
    EXPECT_TRUE(eventually([&] { return notices().empty(); }));
    // One more write that is over when the call returns, so that what is_saved and the file say is
    // not that of a save still under way.
    write_persist_queue(test);
    EXPECT_TRUE(test.core().persist_queue->is_saved());
    EXPECT_THAT(state_text(), Not(HasSubstr("can't save")));
    // Tried again every interval, told of once when it began and once when it ended.
    const std::string log = testing::internal::GetCapturedStderr();
    // At least three saves failed by now, but the log names the cause once; telling of each try
    // would fill it for as long as the disk fails.
    EXPECT_EQ(count(log, "Is a directory"), 1u) << log;
    EXPECT_EQ(count(log, fmt::format("pelko: saving to {} works again", test.config.data_home)), 1u)
        << log;
}

// Tells two cases apart: a file that is left alone on purpose counts as saved, while a write that
// was tried and failed does not.
TEST_F(Persistence, AProtectedFileThatIsLeftAloneIsNoFailedSave) {
    add_card("card");
    mark_protected_unreadable(test.config.state_file());
    write_persist_queue(test);
    EXPECT_EQ(state_text(), "");
    // Nothing was written, yet no failure is reported and no notice is shown, for the file was
    // passed over and not tried.
    EXPECT_TRUE(test.core().persist_queue->is_saved());
    const auto deck = test.lock()->store.deck;
    for (const Card& card : deck) EXPECT_NE(card.title, "Pelko can't save right now");

    // A write that is tried and fails still counts, also beside the protected file.
    must(files::remove(test.config.settings_file()));
    test.home.write(".pelko/settings.json/in the way", "");
    // The setting has to change, because a file whose text stays the same is not written and so
    // could not fail.
    change([](CoreState& state) { state.store.settings.edge_tab = false; });
    write_persist_queue(test);
    EXPECT_FALSE(test.core().persist_queue->is_saved());
    clear_protected_unreadable(test.config.state_file());
}

// The archive has to come out exactly where and how a single write of the whole record would put
// it, also when just the archive or just the rest has changed.
TEST_F(Persistence, TheArchiveStandsInTheFileAsIfItWereWrittenWithTheRest) {
    const auto expect_whole_text = [&](std::map<std::string, SessionSummary> archived) {
        write_persist_queue(test);
        // The archive is filled in by hand, so the expected text does not depend on how the queue
        // keeps it.
        Persisted whole = store_to_persisted(test.lock(), wall_now());
        whole.archived = std::move(archived);
        EXPECT_EQ(state_text(), json::to_pretty_text(whole));
    };
    // This title, and the card id below, look like the text around the archive in the file.
    // Finding the archive's place by searching for such text must not be misled by them.
    const SessionSummary a{.id = "a", .title = "\n  }"};
    const SessionSummary b{.id = "b"};
    change([&](CoreState& state) {
        state.store.deck = {sample_card("\n  \"archived\": ")};
        state.store.archived.put(a);
    });
    expect_whole_text({{"a", a}});
    // Changes something outside the archive, which then has to be written again unchanged beside
    // it.
    change([&](CoreState& state) { state.store.list_hints_shown = 1; });
    expect_whole_text({{"a", a}});
    // The other way round: the archive grows while the rest stays as it was.
    change([&](CoreState& state) { state.store.archived.put(b); });
    expect_whole_text({{"a", a}, {"b", b}});
}

TEST_F(Persistence, WhatChangesBesideAnUnchangedCardIsSavedAsAFreshRecordHasIt) {
    test.add_session("chat");
    // Makes one edit, writes it, and compares the file with a record built afresh, so each step
    // also tests what was kept from the step before.
    const auto expect_whole_text = [&](auto edit) {
        change(edit);
        write_persist_queue(test);
        EXPECT_EQ(state_text(), json::to_pretty_text(store_to_persisted(test.lock(), wall_now())));
    };
    expect_whole_text([](CoreState& state) {
        state.store.deck = {sample_card("card", CardKind::Finished, "chat")};
        state.cards.records["card"] = {.digest = "first"};
        state.chats.last_messages["chat"] = "First.";
    });
    EXPECT_THAT(state_text(), HasSubstr("First."));
    // The card itself is untouched. A save that looked at the card alone would reuse its copy and
    // keep the old record and message in the file.
    expect_whole_text([](CoreState& state) {
        state.cards.records["card"].note = "Looked at";
        state.chats.last_messages["chat"] = "Second.";
    });
    EXPECT_THAT(state_text(), HasSubstr("Looked at"));
    // Entries that are gone have to leave the file too, although the card they belonged to is
    // still saved.
    expect_whole_text([](CoreState& state) {
        state.cards.records.clear();
        state.chats.last_messages.clear();
    });
    EXPECT_THAT(state_text(), Not(HasSubstr("Looked at")));
}

TEST_F(Persistence, BookkeepingIsSavedOnlyWithItsCardOrChat) {
    test.add_session("chat");
    auto state = test.lock();
    state->store.deck = {sample_card("saved", CardKind::Finished, "chat")};
    // The chat "other" was not added as a session, so what is noted for it and for its card has no
    // place in the record.
    store_add_card(state->store, sample_card("awaited", CardKind::Finished, "other"));
    // Both cards get an entry in each of the three maps, so every map has to leave out "awaited"
    // by itself.
    for (const char* card : {"saved", "awaited"}) {
        state->cards.records[card] = {};
        state->cards.notices[card] = {};
        state->cards.rereads[card] = {};
    }
    for (const char* chat : {"chat", "other"}) {
        state->chats.last_messages[chat] = "Done.";
        state->chats.follow_ups[chat] = {};
    }

    const Persisted saved = store_to_persisted(state, wall_now());
    EXPECT_THAT(saved.card_records, ElementsAre(Key("saved")));
    EXPECT_THAT(saved.notice_cards, ElementsAre(Key("saved")));
    EXPECT_THAT(saved.rereads, ElementsAre(Key("saved")));
    EXPECT_THAT(saved.messages, ElementsAre(Key("chat")));
    EXPECT_THAT(saved.follow_ups, ElementsAre(Key("chat")));
}

// Runs through the ways in which code can reach a record or a message. After each step the save
// has to equal one from scratch, and the copies that were not named as changed have to be the very
// same objects as before. The steps build on one another: each starts from the state that the
// previous one left.
TEST_F(Persistence, AChangeThroughAnyAccessReachesTheNextSaveAndTheRestIsShared) {
    for (const char* chat : {"chat-a", "chat-b", "chat-c"}) test.add_session(chat);
    change([](CoreState& state) {
        for (const char* id : {"a", "b", "c"}) {
            state.store.deck.push_back(
                sample_card(id, CardKind::Finished, std::string("chat-") + id));
            state.cards.records[id] = {.digest = std::string("digest ") + id};
            state.chats.last_messages[std::string("chat-") + id] = std::string("Message ") + id;
        }
    });
    using Ids = std::set<std::string>;
    // Each step changes the records (by card id) and the messages (by chat) named, by one kind of
    // access, and leaves the others as they were.
    const std::tuple<const char*, std::function<void(CoreState&)>, Ids, Ids> steps[] = {
        {"a record by index",
         [](CoreState& s) { s.cards.records["a"].note = "Index."; },
         {"a"},
         {}},
        {"a record by at", [](CoreState& s) { s.cards.records.at("b").quiet = true; }, {"b"}, {}},
        {"a record by lookup",
         [](CoreState& s) { lookup(s.cards.records, "c")->digest = "L"; },
         {"c"},
         {}},
        {"a record by find",
         [](CoreState& s) { s.cards.records.find("a")->second.digest = "F"; },
         {"a"},
         {}},
        {"a record by iteration",
         [](CoreState& s) {
             // This loop gives write access to all the records, but alters one. The others have to
             // be found unchanged and stay shared, so access alone must not count as a change.
             for (auto& [id, record] : s.cards.records) {
                 if (id == "b") record.body_prefix = "Iterated.";
             }
         },
         {"b"},
         {}},
        {"a record erased", [](CoreState& s) { erase_id(s.cards.records, "c"); }, {}, {}},
        {"a record put in",
         [](CoreState& s) { s.cards.records.try_emplace("c", CardRecord{.digest = "Again"}); },
         {"c"},
         {}},
        {"a record replaced",
         [](CoreState& s) { s.cards.records.insert_or_assign("a", CardRecord{.digest = "New"}); },
         {"a"},
         {}},
        {"records erased by predicate",
         [](CoreState& s) { erase_if(s.cards.records, [](auto& e) { return e.first == "b"; }); },
         {},
         {}},
        {"records replaced",
         [](CoreState& s) {
             // Copies the whole map, changes one entry and moves it back. The entries that came
             // through the copy unchanged still have to share their earlier copies.
             ById<CardRecord> records = s.cards.records;
             records["b"] = {.digest = "Replaced"};
             s.cards.records = std::move(records);
         },
         {"b"},
         {}},
        {"a message by index",
         [](CoreState& s) { s.chats.last_messages["chat-a"] += "!"; },
         {},
         {"chat-a"}},
        {"a message by exchange",
         [](CoreState& s) { std::ignore = std::exchange(s.chats.last_messages["chat-b"], "X"); },
         {},
         {"chat-b"}},
        {"a message by lookup",
         [](CoreState& s) { *lookup(s.chats.last_messages, "chat-c") = "Looked."; },
         {},
         {"chat-c"}},
        {"a message by iteration",
         [](CoreState& s) {
             for (auto& [chat, message] : s.chats.last_messages) {
                 if (chat == "chat-a") message = "Iterated.";
             }
         },
         {},
         {"chat-a"}},
        {"a message erased",
         [](CoreState& s) { erase_id(s.chats.last_messages, "chat-b"); },
         {},
         {}},
        {"a message put in",
         [](CoreState& s) { s.chats.last_messages.try_emplace("chat-b", "Again."); },
         {},
         {"chat-b"}},
        {"messages erased by predicate",
         [](CoreState& s) {
             erase_if(s.chats.last_messages, [](auto& e) { return e.first == "chat-c"; });
         },
         {},
         {}},
        {"records moved away and one put back",
         [](CoreState& s) {
             // Moving empties the map at one stroke, without an erase for each key. Just "a" comes
             // back; the other records have to vanish from the save.
             const auto moved = std::move(s.cards.records);
             s.cards.records["a"] = moved.at("a");
             s.cards.records["a"].note = "Back.";
         },
         {"a"},
         {}},
        {"messages moved away and one put back",
         [](CoreState& s) {
             const auto moved = std::move(s.chats.last_messages);
             s.chats.last_messages["chat-b"] = "Back.";
         },
         {},
         {"chat-b"}},
        {"a notice put in", [](CoreState& s) { s.cards.notices["a"] = {}; }, {}, {}},
        {"a notice changed",
         [](CoreState& s) { s.cards.notices.at("a").keep_on_next_turn = true; },
         {},
         {}},
        {"a reread put in", [](CoreState& s) { s.cards.rereads["b"].owed = true; }, {}, {}},
        {"rereads replaced",
         [](CoreState& s) { s.cards.rereads = ById<PersistedReread>{}; },
         {},
         {}},
        {"notices erased by predicate",
         [](CoreState& s) { erase_if(s.cards.notices, [](auto&) { return true; }); },
         {},
         {}},
        {"more changes than the records keep note of",
         [](CoreState& s) {
             // "b" changes first, followed by log_limit changes to "a": one more than the limit,
             // with the change to "b" as the oldest. The save has to see that one too, though the
             // notes no longer reach back to it.
             s.cards.records["b"].note = "Before the others.";
             for (size_t i = 0; i < MarkedById<CardRecord>::log_limit; ++i) {
                 s.cards.records["a"].note = fmt::format("Note {}", i);
             }
         },
         {"a", "b"},
         {}},
        {"a card changed, its record not",
         [](CoreState& s) { s.store.deck[0].title = "Changed"; },
         {},
         {}},
        {"a card's chat changed",
         [](CoreState& s) { s.store.deck[1].session_id = "chat-a"; },
         {},
         {}},
        {"a card taken out",
         [](CoreState& s) { s.store.deck.erase(s.store.deck.end() - 1); },
         {},
         {}},
        {"both read",
         [](CoreState& s) { std::ignore = std::as_const(s).cards.records.at("a"); },
         {},
         {}},
    };
    // Maps each card id to the address of its record's copy. Addresses tell reuse from an equal
    // copy made anew, which a comparison of contents could not.
    const auto records_of = [](const PersistedCopies::Taken& taken) {
        std::map<std::string, const void*> shared;
        for (const auto& run : taken.kept) {
            for (const auto& kept : *run) {
                if (kept->record) shared.try_emplace(kept->card->id, kept->record.get());
            }
        }
        return shared;
    };
    // The same by chat, for messages. Where several cards belong to one chat, the first card's
    // copy stands for it.
    const auto messages_of = [](const PersistedCopies::Taken& taken) {
        std::map<std::string, const void*> shared;
        for (const auto& run : taken.kept) {
            for (const auto& kept : *run) {
                if (kept->message) shared.try_emplace(*kept->card->session_id, kept->message.get());
            }
        }
        return shared;
    };
    PersistedCopies copies;
    auto taken = copies.take(test.lock(), wall_now());
    for (const auto& [what, edit, records_changed, messages_changed] : steps) {
        auto records_before = records_of(taken);
        auto messages_before = messages_of(taken);
        change(edit);
        // The right side is made while the earlier copies are still held by taken, so a new copy
        // cannot land on the address of an old one and pass for shared.
        taken = take_as_from_scratch(copies, what);
        const auto expect_shared = [&](const auto& before, const auto& after, const Ids& changed) {
            // Goes through what the save has now. Entries that a step erased are therefore not
            // looked at here; the comparison with the record from scratch has covered them.
            for (const auto& [key, value] : after) {
                // Holds in both directions: an unchanged entry has to share its copy, and a
                // changed one must not.
                EXPECT_EQ(before.contains(key) && before.at(key) == value, !changed.contains(key))
                    << what << ": " << key;
            }
        };
        expect_shared(records_before, records_of(taken), records_changed);
        expect_shared(messages_before, messages_of(taken), messages_changed);
    }
}

// Counts how many runs of cards are built anew after a change, so that a save's cost follows the
// change and not the size of the deck.
TEST_F(Persistence, InALargeDeckASaveLooksOnlyIntoTheRunsThatAChangeConcerns) {
    constexpr int cards = 2000;
    change([](CoreState& state) {
        for (int i = 0; i < cards; ++i) {
            const auto id = "c" + std::to_string(i);
            const auto chat = "chat-" + std::to_string(i);
            state.store.deck.push_back(sample_card(id, CardKind::Finished, chat));
            state.cards.records[id] = {.digest = "digest " + id};
            state.chats.last_messages[chat] = "Message " + id;
        }
    });
    // Each step, and how many places it changes.
    const std::tuple<const char*, std::function<void(CoreState&)>, size_t> steps[] = {
        {"nothing", [](CoreState&) {}, 0},
        {"a record", [](CoreState& s) { s.cards.records["c100"].note = "Noted."; }, 1},
        {"a chat's message", [](CoreState& s) { s.chats.last_messages["chat-1900"] = "New."; }, 1},
        {"a notice and a reread",
         [](CoreState& s) {
             // Cards 5 and 1500 lie far apart, so this counts as two places.
             s.cards.notices["c5"] = {};
             s.cards.rereads["c1500"].owed = true;
         },
         2},
        {"a card", [](CoreState& s) { s.store.deck[1000].body = "Changed."; }, 1},
        {"a card put in at the front",
         [](CoreState& s) {
             // Every later card moves up by one position, yet the runs behind the front have to be
             // reused: they must not depend on where in the deck they begin.
             insert_card_at(s.store.deck, 0, sample_card("new", CardKind::Finished, "chat-new"));
             s.chats.last_messages["chat-new"] = "Hello.";
         },
         1},
        {"a card taken out", [](CoreState& s) { s.store.deck.erase(s.store.deck.begin() + 700); },
         1},
        {"a record erased", [](CoreState& s) { erase_id(s.cards.records, "c300"); }, 1},
    };
    // Runs are held by pointer, so the set tells which run it is, not what is in it. One that was
    // rebuilt with the same contents counts as taken again.
    const auto runs_of = [](const PersistedCopies::Taken& taken) {
        return std::set<PersistedCopies::KeptRun>(taken.kept.begin(), taken.kept.end());
    };
    PersistedCopies copies;
    auto taken = copies.take(test.lock(), wall_now());
    // 2000 / 256 is 7 in whole numbers, so there are at least 8 runs. With very few runs the
    // bounds below would prove little.
    ASSERT_GT(taken.kept.size(), size_t(cards / 256));
    for (const auto& [what, edit, places] : steps) {
        const auto before = runs_of(taken);
        change(edit);
        taken = take_as_from_scratch(copies, what);
        // The run about each place changed, and the one after it where its end moved.
        const auto taken_again = std::ranges::count_if(
            taken.kept, [&](const auto& run) { return !before.contains(run); });
        // With two places, as for the notice and the reread, at most four runs may be new.
        EXPECT_LE(size_t(taken_again), 2 * places) << what;
        // The lower bound is one run however many places there are, since two places may share a
        // run; for "nothing" both bounds are 0.
        EXPECT_GE(size_t(taken_again), std::min<size_t>(places, 1)) << what;
    }
}

// A walk of changes of every kind, a few between each take and the next, in a deck long enough to
// be taken in many runs; the lists copied away and put back keep their cards' revisions.
TEST_F(Persistence, AnySeriesOfChangesIsSavedAndShownAsOneTakenFromScratch) {
    // The seed is fixed, so a step that fails comes up again in the next run with the same changes
    // before it.
    std::mt19937 random(62);
    // Gives 0 to count - 1. The count must not be 0, as it is divided by; that is why the changes
    // below check for an empty list first.
    const auto pick = [&](size_t count) { return size_t(random() % count); };
    const auto chat = [&] { return "chat-" + std::to_string(pick(30)); };
    // There are 900 possible ids for 1000 cards, so some ids name two cards from the start.
    const auto id = [&] { return "c" + std::to_string(pick(900)); };
    int counter = 0;
    const auto text = [&] { return "Text " + std::to_string(++counter); };
    // Adds sessions for ten of the thirty chats: 0, 3, 6 and so on to 27. Cards and messages of
    // the other chats exist without one.
    for (int i = 0; i < 30; i += 3) test.add_session("chat-" + std::to_string(i));
    change([&](CoreState& state) {
        for (int i = 0; i < 30; ++i)
            state.chats.last_messages["chat-" + std::to_string(i)] = text();
        // Some ids twice, some cards of no chat, some neither finished nor a report.
        for (int i = 0; i < 1000; ++i) {
            // Cards 900 to 999 get the ids c0 to c99 a second time, and every seventh card has no
            // chat.
            auto card = sample_card("c" + std::to_string(i % 900), CardKind::Finished,
                                    i % 7 == 0 ? std::nullopt : std::optional(chat()));
            if (i % 11 == 0) card.kind = CardKind::Permission;
            (i % 6 == 0 ? state.store.skipped : state.store.deck).push_back(std::move(card));
            if (i % 2 == 0) state.cards.records[card.id] = {.digest = text()};
        }
    });
    // Outlives the steps, so that a list can be put back many changes after it was copied.
    CardList put_aside;
    const std::pair<const char*, std::function<void(CoreState&, CardList&)>> changes[] = {
        {"a card's body",
         [&](CoreState&, CardList& list) {
             if (!list.empty()) list[pick(list.size())].body = text();
         }},
        {"a card put in",
         [&](CoreState&, CardList& list) {
             // The + 1 allows the place behind the last card and makes the pick valid for an empty
             // list. Half of the new cards take an id from the common range, which may already be
             // in use.
             insert_card_at(list, pick(list.size() + 1),
                            sample_card(pick(2) ? id() : text(), CardKind::Finished, chat()));
         }},
        {"a card taken out",
         [&](CoreState&, CardList& list) {
             if (!list.empty()) list.erase(list.begin() + std::ptrdiff_t(pick(list.size())));
         }},
        {"a card's kind",
         [&](CoreState&, CardList& list) {
             if (list.empty()) return;
             Card& card = list[pick(list.size())];
             card.kind =
                 card.kind == CardKind::Finished ? CardKind::Permission : CardKind::Finished;
         }},
        {"a card's chat",
         [&](CoreState&, CardList& list) {
             if (!list.empty()) list[pick(list.size())].session_id = chat();
         }},
        {"a card's id",
         [&](CoreState&, CardList& list) {
             if (!list.empty()) list[pick(list.size())].id = id();
         }},
        {"a card's own computer",
         [&](CoreState&, CardList& list) {
             if (!list.empty()) list[pick(list.size())].machine = Machine{"m2", "Lap"};
         }},
        {"the cards of an id skipped",
         [&](CoreState& s, CardList&) {
             if (s.store.deck.empty()) return;
             // A copy of the id, because the card it is read from leaves the deck in the loop
             // below.
             const auto of = s.store.deck[pick(s.store.deck.size())].id;
             // Takes every card with that id, since there can be more than one.
             for (Card& card : take_cards_if(s.store.deck, [&](auto& c) { return c.id == of; })) {
                 insert_card_at(s.store.skipped, pick(s.store.skipped.size() + 1), std::move(card));
             }
         }},
        {"a card read or no longer",
         [&](CoreState& s, CardList&) {
             const auto of = id();
             // Erasing returns how many were removed, so a 0 means that the id was absent and is
             // put in instead.
             if (!s.store.reading_card_ids.erase(of)) s.store.reading_card_ids.insert(of);
         }},
        {"a card waited for or no longer",
         [&](CoreState& s, CardList&) {
             const auto of = id();
             if (!s.store.waiting_card_ids.erase(of)) s.store.waiting_card_ids.insert(of);
         }},
        {"a chat renamed",
         [&](CoreState& s, CardList&) {
             // Many chats have no session record, and others lose theirs along the way; the lookup
             // then gives null and the step does nothing.
             if (auto* record = s.store.sessions.find(chat())) record->title = text();
         }},
        {"a chat's starter come or gone",
         [&](CoreState& s, CardList&) {
             const auto of = chat();
             if (!s.store.helpers.erase(of)) s.store.helpers[of] = {.started_by = AgentKind::Codex};
         }},
        {"a chat come or gone",
         [&](CoreState& s, CardList&) {
             const auto of = chat();
             if (!s.store.sessions.erase(of)) {
                 s.store.sessions.put(
                     {.session = {.id = of, .agent = AgentKind::Codex, .project = text()}});
             }
         }},
        {"this computer named or not",
         [&](CoreState& s, CardList&) {
             s.store.machine = s.store.machine ? std::nullopt : std::optional(Machine{"m1", "D"});
         }},
        {"a record", [&](CoreState& s, CardList&) { s.cards.records[id()].note = text(); }},
        {"a record erased", [&](CoreState& s, CardList&) { erase_id(s.cards.records, id()); }},
        {"a notice put in or erased",
         [&](CoreState& s, CardList&) {
             const auto of = id();
             if (!s.cards.notices.erase(of)) s.cards.notices[of] = {};
         }},
        {"a reread", [&](CoreState& s,
                         CardList&) { s.cards.rereads[id()].attempts = std::uint32_t(++counter); }},
        {"a chat's message",
         [&](CoreState& s, CardList&) { s.chats.last_messages[chat()] = pick(3) ? text() : ""; }},
        {"a chat's message erased",
         [&](CoreState& s, CardList&) { erase_id(s.chats.last_messages, chat()); }},
        {"more records changed than are noted",
         [&](CoreState& s, CardList&) {
             // Done one time in ten, as it makes many changes at once.
             if (pick(10) != 0) return;
             // Counts up to and including log_limit, which is one change more than the limit.
             for (size_t i = 0; i <= MarkedById<CardRecord>::log_limit; ++i) {
                 s.cards.records["c0"].note = text();
             }
         }},
        {"a list put aside", [&](CoreState&, CardList& list) { put_aside = list; }},
        {"a list put back",
         [&](CoreState&, CardList& list) {
             // Brings back cards with revisions that were seen before, after other contents may
             // have been taken in between. A copy must not be chosen by place alone.
             if (!put_aside.empty()) list = put_aside;
         }},
        {"the lists swapped",
         [](CoreState& s, CardList&) { std::swap(s.store.deck, s.store.skipped); }},
        {"a list sorted",
         [&](CoreState&, CardList& list) {
             // changing() opens the whole list to the sort, which can move nearly every card;
             // hence one time in five.
             if (pick(5) == 0) std::ranges::sort(list.changing(), std::less{}, &Card::id);
         }},
        {"a list replaced",
         [&](CoreState&, CardList& list) { list = std::vector<Card>(list.cards()); }},
        {"nothing", [](CoreState&, CardList&) {}},
    };
    // Two sets of copies follow the same changes, one for what is shown and one for what is saved.
    // Both live through all 150 steps, so a mistake in reuse can still surface long after the
    // change that caused it.
    CardCopies shown(CardCopies::Of::Shown);
    PersistedCopies saved;
    for (int step = 0; step < 150; ++step) {
        // The lock is held for the whole step: the edits, both takes and the fresh records to
        // compare them with all see the same state.
        auto state = test.lock();
        std::string what;
        // Makes 0 to 3 changes, so some takes follow no change and others have to cope with
        // several at once.
        for (size_t count = pick(4); count > 0; --count) {
            const auto& [name, edit] = changes[pick(std::size(changes))];
            // One time in four the edit is given the skipped cards, otherwise the deck.
            edit(*state, pick(4) == 0 ? state->store.skipped : state->store.deck);
            what += std::string(what.empty() ? "" : ", ") + name;
        }
        // Names the step and its changes in a failure message, as the random walk does not show
        // them otherwise.
        SCOPED_TRACE(fmt::format("step {}: {}", step, what));
        const auto taken = shown.take(state->store);
        const AppState view = store_app_state(state->store);
        // The fresh view is the yardstick: the deck, the skipped cards and the counts per chat all
        // have to match it.
        ASSERT_EQ(cards_of(taken.deck), view.deck);
        ASSERT_EQ(cards_of(taken.skipped), view.skipped);
        ASSERT_EQ(shown.card_counts(), counted_chat_cards(state->store));
        const auto now = wall_now();
        ASSERT_EQ(json::to_text(whole_persisted(saved.take(*state, now))),
                  json::to_text(store_to_persisted(*state, now)));
    }
}
// Copies that no save needs any longer must not pile up in memory. One card's copy is watched
// through a weak pointer while the card leaves the save, first by being taken out and then by
// being waited for.
TEST_F(Persistence, WhatASaveKeptBesideACardThatIsNoLongerSavedIsLetGo) {
    change([](CoreState& state) {
        for (int i = 0; i < 1000; ++i) {
            const auto id = "c" + std::to_string(i);
            state.store.deck.push_back(sample_card(id, CardKind::Finished, "chat"));
            state.cards.records[id] = {.digest = "digest " + id};
        }
    });
    // Each leaves a card out of the save by one road.
    const std::pair<const char*, std::function<void(CoreState&, size_t)>> roads[] = {
        {"taken out", [](CoreState& s,
                         size_t place) { s.store.deck.erase(s.store.deck.begin() + long(place)); }},
        {"waited for",
         [](CoreState& s, size_t place) {
             s.store.waiting_card_ids.insert(s.store.deck[place].id);
         }},
    };
    PersistedCopies copies;
    size_t place = 0;
    for (const auto& [what, road] : roads) {
        // Uses cards 300 and 600, well inside the deck, so that neighbours on both sides stay
        // saved.
        place += 300;
        // Watches the copy without keeping it alive.
        std::weak_ptr<const PersistedCopies::Kept> kept;
        {
            // The block ends the lock before change asks for it again, and keeps no run of this
            // take beyond the loop, so that nothing here holds the copy.
            auto state = test.lock();
            const auto id = state->store.deck.cards()[place].id;
            for (const auto& run : copies.take(*state, wall_now()).kept) {
                for (const auto& beside : *run) {
                    if (beside->card->id == id) kept = beside;
                }
            }
        }
        // Shows that the copies themselves keep it between saves. Without this, finding it gone at
        // the end would prove nothing.
        ASSERT_FALSE(kept.expired()) << what;
        change([&](CoreState& s) { road(s, place); });
        // The result is not stored, so what it shares is released at once and cannot keep the
        // watched copy alive for the check below.
        take_as_from_scratch(copies, what);
        EXPECT_TRUE(kept.expired()) << what;
    }
}
}  // namespace
}  // namespace pelko::test
