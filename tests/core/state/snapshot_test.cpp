/*
 * Checks the picture of the core's state that its surfaces are shown: when a change is announced,
 * which chats and cards appear, and what is worked out for each chat. The tests edit the state
 * under its lock, mostly through `change`, which also publishes the edit, and then compare a
 * snapshot with what they expect. Sessions, cards and live chat items are kept apart in the state,
 * and the snapshot brings them together.
 */
#include "core/state/snapshot.h"

#include <gmock/gmock.h>

#include <map>

#include "core/sessions/state.h"
#include "tests/support/core/test_core.h"

namespace pelko::test {
namespace {

using testing::ElementsAre;

// Publishing receives the same lock that the edit was made under, so no other change can slip in
// between the two.
void change(Core& core, auto edit) {
    auto state = core.lock();
    edit(*state);
    publish_core_change(core, state);
}

TEST(Snapshot, OnlyAChangeThatShowsIsAnnounced) {
    TestCore test;
    auto changes = subscribe_core_changes(test);

    // A card record's digest does not appear in a snapshot, so this edit must stay silent. The
    // routines signal after it serves as a marker: had the edit been announced, StateChanged would
    // be the first event received. The subscription comes before both, so that neither can be
    // missed.
    change(test, [](CoreState& state) { state.cards.records["card"] = {.digest = "unseen"}; });
    current_snapshot(test);
    signal_routines_changed(test);
    EXPECT_TRUE(std::holds_alternative<RoutinesChanged>(*changes.receive()));

    change(test, [](CoreState& state) { state.store.deck.push_back(sample_card("card")); });
    EXPECT_TRUE(std::holds_alternative<StateChanged>(*changes.receive()));
    EXPECT_THAT(ids_of(newest_snapshot(test)->state.deck), ElementsAre("card"));
}

TEST(Snapshot, NeverGoesBackHoweverManyAreTakenAtOnce) {
    constexpr std::uint32_t rounds = 200;
    TestCore test;
    Core& core = test.core();
    std::uint32_t latest_seen = 0;
    TaskGroup tasks;
    for (std::uint32_t round = 0; round < rounds; ++round) {
        tasks.spawn("change", [&] {
            // Holds the count that this task's own change reached. A snapshot taken afterwards may
            // include the changes of other tasks, and so show more, but never less.
            std::uint32_t mine = 0;
            change(core, [&](CoreState& state) { mine = ++state.store.answered_today; });
            EXPECT_GE(current_snapshot(core)->state.answered_today, mine);
            const auto shown = newest_snapshot(core)->state.answered_today;
            EXPECT_GE(shown, std::exchange(latest_seen, shown));
        });
    }
    tasks.join();
    // Each of the 200 rounds adds one, so the last value seen has to be 200 if no change was lost.
    EXPECT_EQ(latest_seen, rounds);
}

TEST(Snapshot, AHostShowsOnlyWhatItServes) {
    TestCore test;
    test.config.agents = {AgentKind::Codex, AgentKind::Antigravity};
    test.config.watch = false;
    test.add_session("claude", AgentKind::Claude, SessionState::Working);
    test.add_session("own", AgentKind::Codex, SessionState::Working);
    test.add_session("outside", AgentKind::Codex, SessionState::Working);
    test.add_session("editor", AgentKind::Antigravity);
    test.add_session("agy-cli-1", AgentKind::Antigravity);
    change(test, [](CoreState& state) {
        // With watching off, a chat shows only if Pelko owns it. So `outside` and `editor` are
        // left out although their agents are served, and `claude` is left out because its agent is
        // not.
        state.owned.codex["own"] = {};
        state.owned.agy_cli["agy-cli-1"] = {};
        for (const char* chat : {"claude", "own", "outside", "unknown"}) {
            state.store.deck.push_back(sample_card(chat, CardKind::Finished, chat));
        }
        state.store.deck.push_back(sample_card("brief", CardKind::Brief));
        // The held answer belongs to the `claude` card, the first one pushed. As that chat is
        // hidden, its undo is not offered either.
        state.store.held = HeldAnswer{.card = state.store.deck[0]};
    });

    const AppState shown = current_snapshot(test)->state;
    EXPECT_THAT(ids_of(shown.sessions), ElementsAre("own", "agy-cli-1"));
    EXPECT_THAT(ids_of(shown.deck), ElementsAre("own", "brief"));
    EXPECT_THAT(shown.shelf, ElementsAre("own"));
    EXPECT_FALSE(shown.can_undo);
}

TEST(Snapshot, TaskProgressIsThatOfTheCurrentTurn) {
    const ThreadItem user{.role = ThreadRole::User};
    const ThreadItem agent{.role = ThreadRole::Agent};
    // This item has a task list with nothing in it, which differs from having no list: it replaces
    // the earlier one.
    const ThreadItem emptied{.role = ThreadRole::Activity, .tasks = std::vector<AgentTask>()};
    const ThreadItem tasks{
        .role = ThreadRole::Activity,
        .tasks = {{{"a", TaskStatus::Completed}, {"b", TaskStatus::InProgress}}}};
    // One of two tasks is completed, hence 1 of 2, and the agent's later words do not change that.
    // A user item after the tasks starts a new turn, which has no progress yet.
    const std::pair<std::vector<ThreadItem>, std::optional<TaskProgress>> cases[] = {
        {{user, tasks, agent}, TaskProgress{1, 2}},
        {{tasks, user, agent}, std::nullopt},
        {{tasks, emptied}, std::nullopt},
    };
    TestCore test;
    test.add_session("chat");
    for (const auto& [items, expected] : cases) {
        // The temporary lock is released at the end of this statement, before the snapshot is
        // taken. Nothing is published here, yet the snapshot has to show the new items.
        test.lock()->chats.live_items["chat"] = items;
        EXPECT_EQ(current_snapshot(test)->state.sessions.at(0).task_progress, expected);
    }
}

// A chat whose card asks something of the user needs them on the shelf as in every list, however
// its turn ended, and stops needing them once that card goes. A card being read asks nothing yet.
TEST(Snapshot, TheShelfPutsAChatWhoseCardAsksTheUserWithThoseThatNeedThem) {
    TestCore test;
    for (const char* chat : {"done", "notice", "failed", "set aside", "being read"})
        test.add_session(chat, AgentKind::Claude, SessionState::Finished);
    test.add_session("resting", AgentKind::Claude, SessionState::Idle);
    // Each card asks in its own way: `notice` wants a note, `failed` has the level NeedsYou,
    // `later` is a question that was set aside, and `resting` offers an option although its chat
    // is idle. The card `done` asks nothing.
    change(test, [](CoreState& state) {
        auto notice = sample_card("notice", CardKind::Finished, "notice");
        notice.primary.needs_note = true;
        auto failed = sample_card("failed", CardKind::Finished, "failed");
        failed.level = CardLevel::NeedsYou;
        auto later = sample_card("later", CardKind::Question, "set aside");
        auto read = sample_card("read", CardKind::Permission, "being read");
        auto resting = sample_card("resting", CardKind::Finished, "resting");
        resting.options = std::vector<CardOption>{{.id = "a", .label = "A"}};
        state.store.deck = {sample_card("done", CardKind::Finished, "done"), notice, failed, read,
                            resting};
        state.store.skipped = {later};
        // This list holds card ids, not chat ids: `read` is the card of the chat `being read`.
        state.store.reading_card_ids = {"read"};
    });
    /// The chats that the shelf ranks as needing the user, which come first.
    const auto needing = [&](std::size_t count) {
        const auto shown = current_snapshot(test)->state.shelf;
        // Counted as the cards change, it is the shelf that a walk along them gives.
        EXPECT_EQ(shown, store_app_state(test.lock()->store).shelf);
        EXPECT_EQ(shown.size(), 5);
        return std::vector(shown.begin(), shown.begin() + std::ptrdiff_t(count));
    };
    EXPECT_THAT(needing(4),
                testing::UnorderedElementsAre("notice", "failed", "set aside", "resting"));

    change(test, [](CoreState& state) {
        // The second card on the deck is `notice`, so its chat stops needing the user. Clearing
        // the reading list lets the permission card count, which brings in `being read`, and the
        // number stays at four.
        state.store.deck.erase(std::next(state.store.deck.begin()));
        state.store.reading_card_ids.clear();
    });
    EXPECT_THAT(needing(4),
                testing::UnorderedElementsAre("failed", "set aside", "resting", "being read"));
}

// A chat that asks in its own window alone, such as Claude Code's dialog in its terminal, says
// where, so that nobody looks for a card that will not come.
TEST(Snapshot, AChatThatNeedsTheUserWithoutACardWaitsInItsOwnWindow) {
    TestCore test;
    test.add_session("terminal", AgentKind::Claude, SessionState::NeedsYou);
    test.add_session("desktop", AgentKind::Claude, SessionState::NeedsYou);
    test.add_session("asked", AgentKind::Claude, SessionState::NeedsYou);
    test.add_session("set aside", AgentKind::Claude, SessionState::NeedsYou);
    test.add_session("answered", AgentKind::Claude, SessionState::NeedsYou);
    test.add_session("driven", AgentKind::Claude, SessionState::NeedsYou);
    test.add_session("working", AgentKind::Claude, SessionState::Working);
    change(test, [](CoreState& state) {
        // Knowing the app gives the wait a name, here Claude; without one the chat is said to wait
        // in the terminal.
        state.sessions->agent_apps["desktop"] = {.app = "Claude", .target = "claude://x"};
        // A card counts wherever it is kept, so the next three chats have theirs on the deck,
        // among the skipped and in the held answer. The chat `driven` has no card, but being
        // driven by the app is enough for it not to wait elsewhere.
        state.store.deck.push_back(sample_card("question", CardKind::Question, "asked"));
        state.store.skipped.push_back(sample_card("later", CardKind::Question, "set aside"));
        state.store.held = HeldAnswer{.card = sample_card("undo", CardKind::Question, "answered")};
        state.store.sessions.find("driven")->app_driven = true;
        // Every chat's hooks reach Pelko, so each could take a stop at its next step.
        for (auto& record : state.store.sessions) record.interjectable = true;
    });

    std::map<std::string, std::optional<std::string>> waits;
    std::map<std::string, bool> stoppable;
    // Keyed by chat id, so the order of the sessions does not matter. As every chat is made
    // interjectable, a stop is refused in just the two cases where `waits_in` names a window.
    for (const auto& chat : current_snapshot(test)->state.sessions) {
        waits[chat.id] = chat.waits_in;
        stoppable[chat.id] = chat.can_stop;
    }
    EXPECT_EQ(waits,
              (std::map<std::string, std::optional<std::string>>{{"terminal", "terminal"},
                                                                 {"desktop", "Claude"},
                                                                 {"asked", std::nullopt},
                                                                 {"set aside", std::nullopt},
                                                                 {"answered", std::nullopt},
                                                                 {"driven", std::nullopt},
                                                                 {"working", std::nullopt}}));
    // One held at its own window's dialog cannot stop before the user answers there, so no
    // surface, the phone included, offers a Stop for it; those that Pelko can reach keep theirs.
    EXPECT_EQ(stoppable, (std::map<std::string, bool>{{"terminal", false},
                                                      {"desktop", false},
                                                      {"asked", true},
                                                      {"set aside", true},
                                                      {"answered", true},
                                                      {"driven", true},
                                                      {"working", true}}));
}

}  // namespace
}  // namespace pelko::test
