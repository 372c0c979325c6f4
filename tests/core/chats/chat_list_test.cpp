/*
 * Builds chats from transcripts, Codex threads, session records and cards in a scratch home, and
 * checks what the list, the search, the archive and the project views make of them. One chat can
 * be known from several of these at once, so many tests settle which source wins and that the
 * views agree on it. ChatList, Archive and Projects are one fixture under three names. The
 * ChatListOrder tests need no core and work on summaries made by hand. Where ids are compared with
 * ElementsAre, their order is part of the check.
 */
#include "base/hash.h"
#include "core/chats/archive.h"
#include "core/chats/chats_mode.h"
#include "core/chats/project_views.h"
#include "core/chats/search.h"
#include "core/chats/session_view.h"
#include "core/chats/thread_view.h"
#include "core/sessions/hook_chats.h"
#include "core/sessions/state.h"
#include "tests/core/chats/fixture.h"
#include "tests/support/test_clock.h"

namespace pelko::chats {
namespace {

namespace rollout = test::rollout;
using enum SessionState;
using ChatList = ChatsTest;

TEST_F(ChatList, HasEachChatOnceFromItsBestSource) {
    add_claude_chat("past", "An old chat");
    add_claude_chat("live", "Title from the file");
    add_session("live", AgentKind::Claude, Working);
    add_codex_thread("thread", "Ours", rollout::user("hi"));
    // Ties Codex's thread id to the chat id "ours". The thread is then listed and looked up under
    // "ours", and not a second time as "thread".
    lock()->owned.codex_thread_ids["ours"] = "thread";
    lock()->routine_list.push_back({.name = "Nightly", .last_run = LastRun{.session_id = "past"}});
    // An object that is not closed, with a byte that is not valid UTF-8. The file yields no chat
    // and must not keep the others from being listed.
    home.write(config.claude_home / "projects/p/broken.jsonl", "{\"type\":\"user\",\xff\n\n");

    const auto chats = listed();
    ASSERT_THAT(ids_of(chats), ElementsAre("live", "past", "ours"));
    // The live chat has both a transcript and a session record: its title comes from the file, its
    // state and its live flag from the record.
    EXPECT_EQ(std::tie(chats[0].title, chats[0].state, chats[0].live),
              std::tuple("Title from the file", Working, true));
    EXPECT_EQ(std::tie(chats[1].project, chats[1].routine, chats[1].live),
              std::tuple("app", "Nightly", false));
    EXPECT_THAT(ids_of(listed({.agent = AgentKind::Codex})), ElementsAre("ours"));

    EXPECT_EQ(core_get_session(core(), "past")->title, "An old chat");
    EXPECT_EQ(core_get_session(core(), "ours")->title, "Ours");
    EXPECT_TRUE(core_get_session(core(), "live")->live);
    EXPECT_EQ(core_get_session(core(), "unknown"), std::nullopt);
}

// Claude Code can write a chat to a second project's folder, under the same id.
TEST_F(ChatList, AChatWithTwoTranscriptsIsOneOfThemEverywhere) {
    const auto add_transcripts = [&](std::string_view id, const Path& first_folder) {
        // The path is made from the folder and the id, so two folders give two files for the same
        // chat id.
        const auto write = [&](const Path& folder, std::string_view said) {
            return home.write(
                claude_files::usual_transcript_path(config.claude_home, folder.native(), id),
                ClaudeTranscript(folder).prompt(said).reply(fmt::format("{} reply", said)).take());
        };
        const auto first = write(first_folder, "First");
        // Puts the first file an hour back. The two are written moments apart and could otherwise
        // have the same time, which would leave open which one is newer.
        std::filesystem::last_write_time(first, std::filesystem::last_write_time(first) - 1h);
        write("/srv/web", "Second");
    };
    const auto thread = [&](std::string_view id) {
        std::vector<std::string> texts;
        for (const auto& item : chat_thread_page(core(), id, {}, 80).items)
            texts.push_back(item.text);
        return texts;
    };
    // Without a record the newer one is the chat, even one that Pelko started in the other
    // folder; with one, the one in the record's folder, also when the file that the record
    // names has gone.
    add_transcripts("past", "/srv/app");
    add_transcripts("owned", "/srv/app");
    lock()->owned.claude["owned"].cwd = "/srv/app";
    add_transcripts("live", home.path());
    add_session("live", AgentKind::Claude, Finished);
    add_transcripts("moved", home.path());
    add_session("moved", AgentKind::Claude, Finished);
    lock()->store.sessions.find("moved")->transcript = (home / "gone.jsonl").native();

    const auto chats = listed();
    ASSERT_THAT(ids_of(chats), UnorderedElementsAre("live", "moved", "past", "owned"));
    for (const auto& chat : chats) {
        // Only these two have a session record. "owned" has just an entry that names its folder,
        // which does not count as a record here, so its newer transcript wins.
        const bool is_recorded = chat.id == "live" || chat.id == "moved";
        EXPECT_EQ(chat.title, is_recorded ? "First" : "Second") << chat.id;
        EXPECT_THAT(thread(chat.id), ElementsAre(chat.title, chat.title + " reply")) << chat.id;
    }
    // The search must read the same transcript as the list. "live" also has a file that says
    // "Second reply", but that file is not the chat, so it must not be found by it.
    EXPECT_THAT(ids_of(listed({"second reply"})), UnorderedElementsAre("past", "owned"));
    EXPECT_THAT(ids_of(listed({"first reply"})), UnorderedElementsAre("live", "moved"));
    const auto past = core_get_session(core(), "past");
    EXPECT_EQ(std::tie(past->title, past->cwd), std::tie("Second", "/srv/web"));

    must(core_set_archived(core(), "past", true, {}, {}));
    EXPECT_EQ(core_search_archived(core(), "", 0, 9).at(0).title, "Second");
}

TEST_F(ChatList, SearchesWhatWasSaidAndCitesIt) {
    // 200 characters, with "Zebra" starting at 150. The snippet expected below starts 30
    // characters before the match, at 120, with "…" for what was cut. It runs to the end of the
    // text, so no mark follows.
    const auto long_reply = std::string(149, 'x') + " Zebra " + std::string(44, 'y');
    add_claude_chat("a", "Fix the LOGIN", long_reply);
    add_codex_thread("b", "Other", rollout::user("hi") + rollout::agent("The   login works"));
    const auto snippets = [&](std::string query) {
        std::vector<std::string> found;
        for (const auto& chat : listed({query}))
            found.push_back(chat.id + chat.snippet.value_or(""));
        return found;
    };

    EXPECT_THAT(snippets("  "), ElementsAre("a", "b"));
    // Chat "a" matches by its title and has no snippet. "b" matches by what was said, and the run
    // of spaces in its text is shown as one.
    EXPECT_THAT(snippets("login"), ElementsAre("a", "bThe login works"));
    // Each word of a query must be found, but not all in one place: "zebra" is in the reply and
    // "fix" in the title. The agent's name counts as well, as "claude code" shows.
    EXPECT_THAT(snippets("zEBRA  fix"), ElementsAre("a…" + long_reply.substr(120)));
    EXPECT_THAT(snippets("claude code"), ElementsAre("a"));
    EXPECT_THAT(snippets("login nothing"), IsEmpty());
}

TEST_F(ChatList, FindsTheFolderInAnyCaseAlsoBeyondAscii) {
    add_claude_chat("accented", "One", "Done.", "/srv/Café-SHOP");
    add_claude_chat("plain", "Two", "Done.", "/srv/Bakery");

    // É and é are folded to the same letter, but accents are not dropped: "cafe" finds nothing. A
    // query can also mix words from the folder and the title, as "bAKERY two" does.
    EXPECT_THAT(ids_of(listed({"CAFÉ-shop"})), ElementsAre("accented"));
    EXPECT_THAT(ids_of(listed({"bAKERY two"})), ElementsAre("plain"));
    EXPECT_THAT(ids_of(listed({"srv/"})), UnorderedElementsAre("accented", "plain"));
    EXPECT_THAT(listed({"cafe"}), IsEmpty());
}

TEST_F(ChatList, KeepsArchivedChatsAndSubagentsForTheArchiveViews) {
    const auto parent = add_claude_chat("parent", "Parent");
    // A subagent's transcript lies in a folder named like the parent's file without its extension.
    // That path is how the subagent is tied to "parent".
    home.write(Path(parent).replace_extension() / "subagents/agent-1.jsonl",
               ClaudeTranscript().prompt("Dig").take());
    for (const auto* id : {"ours", "desktop", "desktop-live", "with-card"}) add_claude_chat(id, id);
    for (const auto* id : {"desktop", "desktop-live", "with-card"}) archive_in_desktop(id);
    for (const auto* id : {"desktop-live", "with-card"})
        add_session(id, AgentKind::Claude, Finished);
    add_card(sample_card("c", CardKind::Finished, "with-card"));
    must(core_set_archived(core(), "ours", true, {}, {}));
    add_codex_thread("old", "Old", rollout::user("hi"), "archived = 1");
    add_codex_thread("spawned", "", rollout::record("session_meta", {{"parent_thread_id", "old"}}),
                     "thread_source = 'subagent'");
    // The record is there to show that a live session does not turn a subagent into a chat of the
    // main list.
    add_session("spawned", AgentKind::Codex);

    // "with-card" was archived in the desktop application just like "desktop-live", and both have
    // records, but its card keeps it in the list.
    EXPECT_THAT(ids_of(listed()), UnorderedElementsAre("parent", "with-card"));
    // Names the chats with a session record that the list leaves out. "desktop" is archived too
    // but has no record, so it is not named.
    EXPECT_THAT(build_chat_list(core(), {}).excluded, ElementsAre("desktop-live", "spawned"));
    const auto chats = listed({.archive = ArchiveScope::Chats});
    ASSERT_THAT(ids_of(chats), ElementsAre("desktop-live", "desktop", "old", "ours"));
    // The record still says Finished, but in the archive view the chat reads as idle and not live.
    EXPECT_EQ(std::tie(chats[0].live, chats[0].state), std::tuple(false, Idle));
    EXPECT_TRUE(chats[3].archive->pelko);

    const auto subagents = listed({.archive = ArchiveScope::Subagents});
    // The id of a Claude subagent is put together from its parent's id and the number in
    // agent-1.jsonl. A Codex subagent keeps its thread id, and its parent comes from
    // parent_thread_id in its rollout.
    ASSERT_THAT(ids_of(subagents), ElementsAre("claude-child:parent:1", "spawned"));
    EXPECT_EQ(subagents[0].archive->parent->id, "parent");
    EXPECT_EQ(subagents[1].archive->parent->id, "old");
    EXPECT_EQ(subagents[1].title, "Untitled chat");
    EXPECT_THAT(ids_of(listed({"parent dig", {}, ArchiveScope::All})),
                ElementsAre(subagents[0].id));
}

TEST_F(ChatList, OnAHostShowsOnlyTheAgentsThatItServes) {
    config.agents = {AgentKind::Codex};
    add_claude_chat("claude", "Hidden");
    add_session("live");
    add_codex_thread("codex", "Shown", rollout::user("hi"));

    EXPECT_THAT(ids_of(listed()), ElementsAre("codex"));
    EXPECT_FALSE(sessions_loading(core()));
    EXPECT_TRUE(core_get_session(core(), "codex"));
    EXPECT_FALSE(core_get_session(core(), "claude"));
    // A session record alone does not let a hidden agent's chat be archived. The message differs
    // from the one for an unknown id, which asks for a refresh.
    EXPECT_EQ(error_of(core_set_archived(core(), "live", true, {}, {})),
              "Chat unavailable on this computer.");
}

TEST_F(ChatList, DoesNotWaitForTheFirstScanUnlessAskedTo) {
    // Only the scan of the files can find this chat. Its folder puts it in one project with
    // "asking", so the group counted below has two chats.
    add_claude_chat("past", "Hello", "Done.", home.path());
    add_session("asking", AgentKind::Claude, Working);
    add_card(sample_card("c", CardKind::Permission, "asking"));
    // The first page comes from the session records alone and says that it is still loading. The
    // project snapshot below does wait for the scan, and from then on the pages are complete.
    const auto early = chat_list_page(core(), {}, 10, {});
    EXPECT_TRUE(early.loading);
    EXPECT_THAT(ids_of(early.sessions), ElementsAre("asking"));

    const auto group = core_project_snapshot(core(), {.limit = 10}).groups.at(0);
    EXPECT_EQ(std::tie(group.total, group.waiting), std::tuple(2, 1));
    EXPECT_FALSE(chat_list_page(core(), {}, 10, {}).loading);
}

// A finished turn whose card asks something needs the user, whichever list shows the chat.
TEST_F(ChatList, EveryListCountsAChatWhoseCardAsksAsNeedingTheUser) {
    add_session("asking", AgentKind::Claude, Finished);
    auto card = sample_card("c", CardKind::Finished, "asking");
    card.level = CardLevel::NeedsYou;
    add_card(std::move(card));
    add_session("done", AgentKind::Claude, Finished);
    add_card(sample_card("d", CardKind::Finished, "done"));
    // A page does not wait for the first scan, so the catalog is filled before the lists are
    // compared.
    refresh_catalog(core());
    const auto states = [](const std::vector<SessionSummary>& chats) {
        std::map<std::string, SessionState> found;
        for (const auto& chat : chats) found[chat.id] = chat.state;
        return found;
    };
    const std::map<std::string, SessionState> expected{{"asking", NeedsYou}, {"done", Finished}};

    EXPECT_EQ(states(core_search_sessions(core(), "", 9)), expected);
    EXPECT_EQ(states(chat_list_page(core(), {}, 9, {}).sessions), expected);
    std::vector<SessionSummary> grouped;
    for (const auto& group : core_project_snapshot(core(), {.limit = 9}).groups)
        grouped.insert(grouped.end(), group.sessions.begin(), group.sessions.end());
    EXPECT_EQ(states(grouped), expected);
}

TEST(ChatListOrder, PagesByRankThenTimeThenId) {
    const auto at = [](int second) { return rfc3339_ms(from_unix_seconds(second)); };
    // The entries cover the rules of the order: "helper" needs the user and is the newest but was
    // started by another agent, so it goes last; "a" and "b:1" have the same time and are ordered
    // by id; "undated" follows the dated ones of its rank.
    std::vector<SessionSummary> chats = {
        {.id = "helper", .state = NeedsYou, .last_active = at(9), .started_by = AgentKind::Codex},
        {.id = "undated"},
        {.id = "b:1", .last_active = at(5)},
        {.id = "a", .last_active = at(5)},
        {.id = "new", .state = Finished, .last_active = at(6)},
        {.id = "working", .state = Working, .last_active = at(2)},
        {.id = "asking", .state = NeedsYou, .last_active = at(1)}};

    std::vector<const SessionSummary*> list;
    for (const auto& chat : chats) list.push_back(&chat);

    std::vector<std::string> order;
    // Pages of one row make each cursor count: one that skipped or repeated a chat would show in
    // the order. The rows are indexes into the list, which has the same order as chats here.
    ChatListCut page;
    do {
        page = cut_chat_list(list, 1, page.before);
        order.push_back(chats[page.rows.at(0)].id);
    } while (page.has_more);
    EXPECT_THAT(order, ElementsAre("asking", "working", "new", "a", "b:1", "undated", "helper"));
    // The cursor holds the rank, the time in milliseconds and the id of the last row. This id has
    // a colon of its own, so only the first two colons separate the parts.
    EXPECT_EQ(cut_chat_list(list, 5, {}).before, "2:5000:b:1");
    // A bare time is taken as a cursor too and leaves the two rows after the chats of that time.
    // "-1:0:a" leaves nothing out, and a page of no rows has no cursor to go on from.
    EXPECT_THAT(cut_chat_list(list, 9, at(5)).rows, ElementsAre(1, 0));
    EXPECT_EQ(cut_chat_list(list, 9, "-1:0:a").rows.size(), 7);
    EXPECT_EQ(cut_chat_list(list, 0, {}).before, std::nullopt);
}

TEST(ChatListOrder, TheDigestCoversIdsAndProjectsOnly) {
    using namespace std::string_literals;
    const std::vector<SessionSummary> chats = {
        {.id = "b", .project = "P", .project_root = "", .project_native = true, .cwd = "/x"},
        {.id = "a", .worktree = "w", .cwd = "/y", .title = "Not hashed"}};
    // The chats go in by id, whatever order they are given in, each text closed by a zero byte,
    // then one byte for project_native. With no project_root, "a" uses its folder /y; "b" has an
    // empty root, which is kept, so /x does not appear. The s suffix is needed, as a plain C
    // string would end at the first zero.
    EXPECT_EQ(membership_digest({&chats[0], &chats[1]}), sha256_hex("a\0\0/y\0w\0\0b\0P\0\0\0\1"s));
}

using Archive = ChatsTest;

TEST_F(Archive, TakesTheCardAlongAndUndoesWithinItsWindow) {
    test::TestClock clock;
    add_session("chat", AgentKind::Claude, Finished);
    add_card(sample_card("c", CardKind::Finished, "chat"));
    // The card that the user saw, by id and creation time, is passed along for archiving to check.
    const ArchiveCard seen{"c", deck()[0].created_at};
    const auto restore = [&](std::optional<std::string> undo_id) {
        return error_of(core_set_archived(core(), "chat", false, {}, undo_id));
    };

    const auto undo_id = must(core_set_archived(core(), "chat", true, seen, {}));
    EXPECT_THAT(deck(), IsEmpty());
    // With the undo id the card returns to the deck. error_of gives "(no error)" when a call
    // succeeds.
    EXPECT_EQ(restore(undo_id), "(no error)");
    EXPECT_THAT(ids_of(deck()), ElementsAre("c"));
    EXPECT_EQ(restore({}), "This chat is no longer archived.");

    const auto late_id = must(core_set_archived(core(), "chat", true, seen, {}));
    clock.advance(6s);
    // After 6 seconds the undo is refused and the chat stays archived. A restore without an undo
    // id still works, but it does not bring the card back.
    EXPECT_EQ(restore(late_id), "Undo expired. Restore the chat from Archive.");
    EXPECT_EQ(restore({}), "(no error)");
    EXPECT_THAT(deck(), IsEmpty());

    // An id with a path separator is turned down for its form, with another message than an id
    // that is merely unknown.
    for (const auto* id : {"../chat", "a\\b"}) {
        EXPECT_EQ(error_of(core_set_archived(core(), id, true, {}, {})), "Invalid chat ID.");
    }
    EXPECT_EQ(error_of(core_set_archived(core(), "unknown", true, {}, {})),
              "Chat unavailable. Refresh and try again.");
}

// The window and the phone are told that an archive, or its undo, is done: a kill right after
// must not bring back what the user sent away, nor send it away again.
TEST_F(Archive, IsOnDiskBeforeItIsToldOf) {
    add_session("chat", AgentKind::Claude, Finished);
    add_card(sample_card("c", CardKind::Finished, "chat"));
    // Puts the chat and its card on disk first. Without this the card could be missing after the
    // kill just because it was never written, and the check would prove nothing.
    write_persist_queue(core());
    const ArchiveCard seen{"c", deck()[0].created_at};
    const auto archived = [&] { return lock()->store.archived.contains("chat"); };

    must(core_set_archived(core(), "chat", true, seen, {}));
    kill();
    EXPECT_TRUE(archived());
    EXPECT_THAT(deck(), IsEmpty());

    must(core_set_archived(core(), "chat", false, {}, {}));
    kill();
    EXPECT_FALSE(archived());

    // Undone within its window, the archive gives the card back, and so does the next start.
    add_session("chat", AgentKind::Claude, Finished);
    add_card(sample_card("c", CardKind::Finished, "chat"));
    const auto undo_id = must(core_set_archived(core(), "chat", true, seen, {}));
    must(core_set_archived(core(), "chat", false, {}, undo_id));
    kill();
    EXPECT_FALSE(archived());
    EXPECT_THAT(ids_of(deck()), ElementsAre("c"));
}

TEST_F(Archive, TheListNamesTheCardThatArchivingChecks) {
    for (const bool in_deck : {true, false}) {
        SCOPED_TRACE(in_deck ? "in the deck" : "skipped");
        add_session("chat", AgentKind::Claude, Finished);
        auto card = sample_card("c", CardKind::Finished, "chat");
        // A card that was skipped is named like one in the deck.
        in_deck ? add_card(std::move(card)) : lock()->store.skipped.push_back(std::move(card));
        const auto chats = listed();
        ASSERT_THAT(ids_of(chats), ElementsAre("chat"));
        ASSERT_TRUE(chats[0].archive_card);
        EXPECT_EQ(chats[0].archive_card->id, "c");

        must(core_set_archived(core(), "chat", true, chats[0].archive_card, {}));
        // Restored without an undo id, the chat comes back without its card, so the next pass
        // meets only the card that it adds.
        must(core_set_archived(core(), "chat", false, {}, {}));
    }
    // With a card in both places, the list names the one in the deck.
    lock()->store.skipped.push_back(sample_card("skipped", CardKind::Finished, "chat"));
    add_card(sample_card("shown", CardKind::Finished, "chat"));
    EXPECT_EQ(listed().at(0).archive_card->id, "shown");

    // A card outlives its session record, as after a restart.
    add_claude_chat("past", "Done before");
    add_card(sample_card("left", CardKind::Finished, "past"));
    const auto chats = listed();
    const auto past = std::ranges::find(chats, "past", &SessionSummary::id);
    ASSERT_NE(past, chats.end());
    EXPECT_FALSE(past->live);
    ASSERT_TRUE(past->archive_card);
    EXPECT_EQ(past->archive_card->id, "left");
    must(core_set_archived(core(), "past", true, past->archive_card, {}));
}

TEST_F(Archive, KeepsAReplyThatStillWaitsForTheAgent) {
    add_session("chat", AgentKind::Claude, Idle);
    {
        auto state = lock();
        state->sessions->hooks["chat"].pending = sessions::PendingReply{
            sessions::wait_for_next_step(state, "chat", "Words of the user")};
    }
    must(core_set_archived(core(), "chat", true, {}, {}));
    auto state = lock();
    // Archiving must leave the chat's hooks entry and its waiting reply alone, or the user's words
    // would be lost.
    const auto pending = sessions::take_pending_words(state, state->sessions->hooks["chat"]);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->text, "Words of the user");
}

TEST_F(Archive, IsSearchedNewestFirst) {
    lock()->store.archived.put({.id = "a", .title = "Login page", .last_active = "2025-01-01"});
    lock()->store.archived.put({.id = "b", .title = "Page of login", .last_active = "2025-01-02"});
    lock()->store.archived.put({.id = "c", .agent = AgentKind::Codex});
    // Words match in any case and order, and extra spaces do not count. An empty query gives b, a,
    // c, with the undated one last, so skipping one and taking one gives "a".
    EXPECT_THAT(ids_of(core_search_archived(core(), "PAGE  login", 0, 9)), ElementsAre("b", "a"));
    EXPECT_THAT(ids_of(core_search_archived(core(), "codex", 0, 9)), ElementsAre("c"));
    EXPECT_THAT(ids_of(core_search_archived(core(), "", 1, 1)), ElementsAre("a"));
    // The start lies past the three entries, and adding the limit to it would wrap round to 3, an
    // end before the start. The result has to be empty all the same.
    EXPECT_THAT(core_search_archived(core(), "", 4, UINT64_MAX), IsEmpty());
}

TEST_F(Archive, APinGivesAPastChatARecordForAsLongAsItLasts) {
    add_claude_chat("past", "Hello");
    // Marks the chat as started by another agent. Pinning it clears that mark, as the empty
    // started_by below shows.
    lock()->store.helpers["past"].started_by = AgentKind::Codex;
    core_set_pinned(core(), "past", true);
    const auto chat = core_get_session(core(), "past");
    EXPECT_EQ(std::tie(chat->live, chat->pinned, chat->title, chat->started_by),
              std::tuple(true, true, "Hello", std::nullopt));
    core_set_pinned(core(), "past", false);
    // The pin alone held the record, so it goes with the pin.
    EXPECT_FALSE(record("past"));
}

TEST_F(Archive, TheSocketServesThreeCommandsAndNamesTheFirstBadArgument) {
    // Arguments that are not an object count as none: the search runs with its defaults, while
    // set_archived misses its sessionId. In the last case both expectedCard and undoId are wrong,
    // and the error names the one that is read first.
    const std::pair<std::string, std::string> cases[] = {
        {"null", R"({"error":"Unknown chats command."})"},
        {R"({"cmd":"get_state"})", R"({"error":"Unknown chats command."})"},
        {R"({"cmd":"search_sessions","args":"x"})", R"({"ok":[]})"},
        {R"({"cmd":"search_archived","args":{"limit":-1}})",
         "argument `limit`: invalid value: integer `-1`, expected usize"},
        {R"({"cmd":"set_archived"})",
         "argument `sessionId`: invalid type: null, expected a string"},
        {R"({"cmd":"set_archived","args":{"sessionId":"a","archived":true,"expectedCard":{},"undoId":1}})",
         "argument `expectedCard`: missing field `id`"},
    };
    for (const auto& [event, reply] : cases) {
        EXPECT_THAT(answer_chats_request(core(), must(json::parse(event))),
                    testing::HasSubstr(reply));
    }
}

using Projects = ChatsTest;

TEST_F(Projects, AnEditRefilesLiveArchivedAndPastChats) {
    const auto app = home.make_folder("app");
    for (const auto* id : {"pinned", "archived", "past"}) add_claude_chat(id, id, "Done.", app);
    core_set_pinned(core(), "pinned", true);
    must(core_set_archived(core(), "archived", true, {}, {}));

    // The chats were filed before the project existed, so the edit has to reach the pinned chat's
    // record, the archive's entry and the past chat.
    must(core_edit_project(core(), AddProject{app, "Shop"}));
    for (const auto* id : {"pinned", "archived", "past"}) {
        EXPECT_EQ(core_get_session(core(), id)->project, "Shop") << id;
    }
    EXPECT_EQ(core_search_archived(core(), "", 0, 1).at(0).project, "Shop");
    // The archived chat belongs to the project as well but is not counted.
    EXPECT_EQ(core_project_snapshot(core(), {}).groups.at(0).total, 2);

    const auto revision = lock()->store.history_revision;
    // Removing a project that is not there is no error, and the revision stays as it was because
    // nothing changed.
    must(core_edit_project(core(), RemoveProject{"unknown"}));
    EXPECT_EQ(lock()->store.history_revision, revision);
}

// A search reads a past chat's project, routine and starter apart from its transcript's texts.
TEST_F(Projects, ASearchFindsPastChatsByTheirProjectOrRoutineInTheListsOrder) {
    const auto app = home.make_folder("app");
    add_claude_chat("shop", "First", "Done.", app);
    add_claude_chat("helper", "Second", "Done.", app);
    add_claude_chat("nightly", "Third", "Done.", home.make_folder("other"));
    lock()->store.helpers["helper"].started_by = AgentKind::Codex;
    lock()->routine_list.push_back(
        {.name = "Nightly", .last_run = LastRun{.session_id = "nightly"}});
    must(core_edit_project(core(), AddProject{app, "Shop"}));
    refresh_catalog(core());
    const auto search = [&](std::string query) { return core_search_sessions(core(), query, 9); };

    const auto found = search("SHOP");
    // "helper" was started by Codex and so comes after the user's own chat, as it also does in the
    // list for an empty query.
    ASSERT_THAT(ids_of(found), ElementsAre("shop", "helper"));
    EXPECT_EQ(std::tie(found[0].project, found[0].title, found[0].cwd, found[0].started_by),
              std::tuple("Shop", "First", app.native(), std::nullopt));
    EXPECT_EQ(std::tie(found[1].project, found[1].started_by),
              std::tuple("Shop", AgentKind::Codex));
    EXPECT_THAT(ids_of(search("shop first")), ElementsAre("shop"));
    // Both words occur, but in different chats: "Third" lies in the other folder. The words of a
    // query must meet in one chat.
    EXPECT_THAT(ids_of(search("shop third")), IsEmpty());
    EXPECT_THAT(ids_of(search("nightly")), ElementsAre("nightly"));
    EXPECT_EQ(search("third").at(0).routine, "Nightly");
    EXPECT_THAT(ids_of(search("")), ElementsAre("nightly", "shop", "helper"));
}

TEST_F(Projects, ADamagedFileIsNeverOverwritten) {
    home.write(".pelko/projects.json", R"([{"id":"a"}])");
    // Column 11 is the brace that closes the entry, where the missing name is noticed. The edit
    // stops at reading the file, so its text stays as it was, even though the entry to remove is
    // in it.
    EXPECT_EQ(error_of(core_edit_project(core(), RemoveProject{"a"})),
              "missing field `name` at line 1 column 11");
    EXPECT_EQ(home.read(".pelko/projects.json"), R"([{"id":"a"}])");
}

TEST_F(Projects, RecentFoldersAreCheckoutsThatStillExist) {
    home.make_folder("repo/.git");
    int number = 0;
    for (const auto& folder :
         {home.make_folder("repo/src"), home / "repo", home.make_folder("notes"),
          home.make_folder("Downloads"), home / "gone", home.path()}) {
        // A numbered folder for each chat keeps the files apart, as they have the same name.
        home.write(config.claude_home / fmt::format("projects/{}/chat.jsonl", ++number),
                   ClaudeTranscript(folder).prompt("hi").take());
    }
    const Folder repo{"repo", home / "repo"};
    // repo/src is filed under repo, which holds .git, so the two chats give one folder. "notes"
    // has no .git and is kept, while Downloads, the missing folder and the home folder itself are
    // left out.
    EXPECT_THAT(core_recent_folders(core()),
                UnorderedElementsAre(repo, Folder{"notes", home / "notes"}));
    // A folder that is typed in goes first, spelled as typed, and is not listed a second time by
    // its full path. One that does not exist adds nothing, so the two recent ones remain.
    EXPECT_THAT(core_recent_folders(core(), "~/notes/"),
                ElementsAre(Folder{"notes", "~/notes/"}, repo));
    EXPECT_EQ(core_recent_folders(core(), "~/gone").size(), 2);
}

}  // namespace
}  // namespace pelko::chats
