#include <gmock/gmock.h>

#include "base/json/codec.h"
#include "core/chats/page_budget.h"
#include "remote/bridge/phone_replies.h"

namespace pelko::bridge {
namespace {

using testing::EndsWith;

ThreadItem item(std::string id, size_t text_bytes) {
    return {
        .id = std::move(id), .text = std::string(text_bytes, 'x'), .at = "2026-01-01T00:00:00Z"};
}

size_t size_of(const ThreadPage& page) {
    return json::to_text(page).size();
}

/// The newest `limit` of the chat's items, with a cursor when older ones are left.
struct Chat {
    std::vector<ThreadItem> items;
    std::vector<std::uint64_t> asked;

    ThreadPage page(std::uint64_t limit) {
        asked.push_back(limit);
        const size_t first = items.size() - std::min<size_t>(limit, items.size());
        ThreadPage page{.items = {items.begin() + static_cast<std::ptrdiff_t>(first), items.end()}};
        if (first > 0) page.before = page.items.front().id;
        return page;
    }
};

TEST(ThreadPageFit, APageThatFitsIsSentAsItWas) {
    Chat chat;
    for (int i = 0; i < 60; ++i) chat.items.push_back(item(std::to_string(i), 100));
    const auto page = fit_thread_page([&](auto limit) { return chat.page(limit); }, 40, 140'000);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->items.size(), 40u);
    EXPECT_EQ(page->before, "20");
    EXPECT_EQ(chat.asked, std::vector<std::uint64_t>{40});
}

TEST(ThreadPageFit, FewerItemsAreAskedForBeforeAnyTextIsCut) {
    Chat chat;
    for (int i = 0; i < 40; ++i) chat.items.push_back(item(std::to_string(i), 10'000));
    const auto page = fit_thread_page([&](auto limit) { return chat.page(limit); }, 40, 140'000);
    ASSERT_TRUE(page);
    EXPECT_LE(size_of(*page), 140'000u);
    EXPECT_EQ(page->items.back().id, "39");
    EXPECT_GE(page->items.size(), 10u);
    for (const ThreadItem& kept : page->items) EXPECT_EQ(kept.text.size(), 10'000u);
}

TEST(ThreadPageFit, AnItemTooLargeAloneIsCutAtACharacterAndMarked) {
    Chat chat{{item("old", 10), item("new", 10)}};
    chat.items[1].text = "a" + std::string(100'000, '\xc3') + "";
    for (size_t i = 2; i < chat.items[1].text.size(); i += 2) chat.items[1].text[i] = '\xa9';
    const auto page = fit_thread_page([&](auto limit) { return chat.page(limit); }, 2, 50'000);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->items.size(), 1u);
    EXPECT_LE(size_of(*page), 50'000u);
    const std::string& text = page->items[0].text;
    EXPECT_THAT(text, EndsWith(std::string(chats::continuation_marker)));
    const std::string_view cut(text.data(), text.size() - chats::continuation_marker.size());
    EXPECT_EQ(cut.size() % 2, 1u) << "a character was split";
}

TEST(ThreadPageFit, APageThatNothingShrinksIsRefused) {
    ThreadItem filed = item("f", 0);
    filed.files.emplace(1, FileRef{});
    Chat chat{{filed}};
    EXPECT_EQ(fit_thread_page([&](auto limit) { return chat.page(limit); }, 1, 10).error().message,
              "That chat is too large to send. Open it on the host.");
}

SessionSummary summary(std::string id, SessionState state, bool pinned = false) {
    SessionSummary chat{.id = std::move(id)};
    chat.title = std::string(1'000, 't');
    chat.state = state;
    chat.pinned = pinned;
    return chat;
}

TEST(ProjectListFit, TheIndexKeepsPinnedAndActiveChats) {
    ProjectSnapshot snapshot;
    for (int g = 0; g < 2; ++g) {
        ProjectGroup& group = snapshot.groups.emplace_back(ProjectGroup{.id = std::to_string(g)});
        group.sessions.push_back(summary("pinned", SessionState::Idle, true));
        group.sessions.push_back(summary("working", SessionState::Working));
        for (int i = 0; i < 200; ++i)
            group.sessions.push_back(summary(std::to_string(i), SessionState::Finished));
    }
    ASSERT_TRUE(fit_project_snapshot(snapshot, false));
    EXPECT_LE(json::to_text(snapshot).size(), reply_budget_bytes);
    for (const ProjectGroup& group : snapshot.groups) {
        EXPECT_EQ(group.sessions[0].id, "pinned");
        EXPECT_EQ(group.sessions[1].id, "working");
    }

    ProjectSnapshot stuck{.groups = {{.sessions = {}}}};
    for (int i = 0; i < 200; ++i)
        stuck.groups[0].sessions.push_back(summary("w", SessionState::Working));
    EXPECT_EQ(fit_project_snapshot(stuck, false).error().message,
              "This project list is too large to send.");
    ASSERT_TRUE(fit_project_snapshot(stuck, true));
    EXPECT_LE(json::to_text(stuck).size(), reply_budget_bytes);
}

TEST(FolderListingFit, FoldersAreDroppedFromTheEnd) {
    FolderListing listing{.path = "/home/u"};
    for (int i = 0; i < 5'000; ++i)
        listing.folders.push_back({.name = std::to_string(i), .path = std::string(100, 'p')});
    fit_folder_listing(listing);
    EXPECT_TRUE(listing.truncated);
    EXPECT_LE(json::to_text(listing).size(), reply_budget_bytes);
    EXPECT_EQ(listing.folders.front().name, "0");
}

Routine routine(std::string id, size_t prompt_bytes) {
    return {.id = std::move(id), .prompt = std::string(prompt_bytes, 'p')};
}

TEST(RoutineListFit, OtherAppsGoFirstThenOwnRoutinesThenThePrompt) {
    std::vector<Routine> own{routine("a", 100), routine("b", 100)};
    std::vector<FoundGroup> found{{.app = "x", .routines = {}}};
    for (int i = 0; i < 2'000; ++i) found[0].routines.push_back({.name = std::string(100, 'n')});
    EXPECT_EQ(shorten_routine_list(own, found).note,
              "Some routines from other apps are only shown on your computer.");
    EXPECT_EQ(own.size(), 2u);

    std::vector<Routine> long_ones{routine("a", 200'000), routine("b", 200'000)};
    found.clear();
    const auto fit = shorten_routine_list(long_ones, found);
    EXPECT_EQ(fit.note, "Some routines are only shown on your computer.");
    ASSERT_EQ(long_ones.size(), 1u);
    EXPECT_TRUE(long_ones[0].prompt.ends_with(chats::continuation_marker));
    EXPECT_LE(json::to_text(long_ones).size(), 139'840u);
    EXPECT_TRUE(fit.shortened);

    std::vector<Routine> none;
    EXPECT_FALSE(shorten_routine_list(none, found).shortened);
}

TEST(RoutineListFit, TheTwoListsAsOneArrayMayTakeTheWholeBudget) {
    const auto as_one_array = [](const std::vector<Routine>& own,
                                 const std::vector<FoundGroup>& found) {
        return ("[" + json::to_text(own) + "," + json::to_text(found) + "]").size();
    };
    const std::vector<FoundGroup> found{{.app = "x", .routines = {{.name = "n"}}}};
    const size_t without_prompt = as_one_array({routine("a", 0)}, found);
    for (const size_t size : {139'800u, 139'801u, 139'840u, 139'841u}) {
        std::vector<Routine> own{routine("a", size - without_prompt)};
        std::vector<FoundGroup> kept = found;
        ASSERT_EQ(as_one_array(own, kept), size);
        const auto fit = shorten_routine_list(own, kept);
        EXPECT_EQ(fit.shortened, size > 139'840) << size;
        EXPECT_EQ(kept.at(0).routines.empty(), size > 139'840) << size;
        EXPECT_EQ(own[0].prompt.size(), size - without_prompt) << size;
    }
}

TEST(RoutineListFit, APromptStopsBeingCutOnceCuttingNoLongerShortensIt) {
    Routine bulky = routine("a", 100);
    bulky.name = std::string(200'000, 'n');
    std::vector<Routine> own{bulky};
    std::vector<FoundGroup> found;
    EXPECT_TRUE(shorten_routine_list(own, found).shortened);
    EXPECT_LT(own[0].prompt.size(), 100u);
    EXPECT_TRUE(own[0].prompt.ends_with(chats::continuation_marker));
}

}  // namespace
}  // namespace pelko::bridge
