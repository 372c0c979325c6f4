/*
 * Checks what a session record learns from the disk and the project index, and which files a
 * chat's chips may point to. The fixture lays out a small checkout by hand, without running git,
 * and the tests then rewrite its files to move it between branches, worktrees and projects.
 */
#include "core/state/session_records.h"

#include <gmock/gmock.h>

#include "base/files.h"
#include "base/paths.h"
#include "core/projects/project_index.h"
#include "core/state/file_chips.h"
#include "tests/support/results.h"
#include "tests/support/sample_cards.h"
#include "tests/support/scratch.h"

namespace pelko::test {
namespace {

class SessionRecords : public testing::Test {
protected:
    SessionRecords() { disk.write("shop/.git/HEAD", "ref: refs/heads/main\n"); }

    SessionRecord record_in(const Path& folder) {
        return new_session_record({.id = "chat", .cwd = disk.make_folder(folder)});
    }

    Scratch disk;
    // Built from `disk`, so it has to be declared after it.
    const std::string checkout = disk / "shop";
};

TEST_F(SessionRecords, KnowTheirCheckoutAndBranch) {
    // The project takes the name of the innermost folder, while the root is the ancestor that
    // holds .git.
    const Session below = record_in("shop/web/src").session;
    EXPECT_EQ(below.project, "src");
    EXPECT_EQ(below.project_root, checkout);
    EXPECT_EQ(below.branch, "main");

    // In a linked worktree .git is a file, whose relative path starts from the worktree's folder.
    // Only refs/heads/ is cut from the branch, so fix/cart keeps its slash.
    disk.write("shop/.git/worktrees/fix/HEAD", "ref: refs/heads/fix/cart\n");
    disk.write("fix/.git", "gitdir: ../shop/.git/worktrees/fix\n");
    EXPECT_EQ(record_in("fix").session.branch, "fix/cart");

    // A HEAD that holds a bare commit is detached and names no branch.
    disk.write("shop/.git/HEAD", "3ce8b54a\n");
    EXPECT_EQ(record_in("shop").session.branch, std::nullopt);
}

TEST_F(SessionRecords, AnActiveOneLeavesTheArchiveAndGivesItsProjectToItsCards) {
    Store store;
    store.project_index = std::make_shared<projects::ProjectIndex>(
        projects::ProjectIndex{.chat_projects = {{AgentKind::Claude, {{"chat", "Web shop"}}}}});
    store.archived.put({.id = "chat"});
    store.deck = {sample_card("card", CardKind::Finished, "chat")};
    auto record = record_in("shop/web");
    record.session.state = SessionState::Working;

    auto& stored = upsert_session_record(store, record);
    EXPECT_TRUE(store.archived.empty());
    EXPECT_EQ(store.deck[0].project, "Web shop");
    // The upsert has already applied the index's project, so a second refresh finds nothing to
    // change.
    EXPECT_FALSE(refresh_session_project(*store.project_index, stored));
}

TEST_F(SessionRecords, AnAntigravityConversationMayDeclineItsFoldersProject) {
    const CoreConfig config{.user_home = "/home/a"};
    const Timestamp now = from_unix_seconds(60);
    const Session bare = agy_conversation_session(config, {.id = "c"}, now).session;
    EXPECT_EQ(bare, (Session{.id = "c",
                             .agent = AgentKind::Antigravity,
                             .cwd = "/home/a",
                             .since = "1970-01-01T00:01:00.000Z"}));

    AgyConversationEntry entry{.id = "c", .folder = disk.make_folder("shop/web"), .running = true};
    EXPECT_EQ(agy_conversation_session(config, entry, now).session.project_root, checkout);
    entry.no_project_lookup = true;
    // The folder is the same as before, so only the flag makes the difference, and a later refresh
    // must not bring the project back.
    auto declined = agy_conversation_session(config, entry, now);
    refresh_session_project({}, declined);
    EXPECT_EQ(declined.session.project_root, "");
}

TEST_F(SessionRecords, FileChipsResolveToFilesOfTheChatsFolderOnly) {
    disk.write("secret.txt", "");
    const Path notes = disk.write("shop/notes.md", "");
    const Path versions = disk.write("shop/v1..2.txt", "");
    disk.write("shop/src/a.md", "");
    must(files::create_link(disk / "secret.txt", disk / "shop/secret-link.txt"));
    must(files::create_link(notes, disk / "shop/notes-link.md"));
    // Through this link a title can leave the checkout and come back in, so the real location
    // decides.
    must(files::create_link(disk.path(), disk / "shop/up"));
    const std::string inside = notes.native();
    const std::string outside = (disk / "secret.txt").native();
    // The folder `sub` does not exist, so `sub/..` has to cancel out in the text. A title that
    // opens with `..` is refused even where it leads back inside, and dots within a name, as in
    // v1..2.txt, are no step up.
    const std::pair<std::string, std::optional<Path>> cases[] = {
        {"notes.md", notes},
        {"./notes.md", notes},
        {"src/./../notes.md", notes},
        {"sub/../notes.md", notes},
        {"sub/../sub/../../shop/notes.md", notes},
        {"notes-link.md", notes},
        {"v1..2.txt", versions},
        {"src", std::nullopt},
        {"../secret.txt", std::nullopt},
        {"src/../../secret.txt", std::nullopt},
        {"../shop/notes.md", std::nullopt},
        {"secret-link.txt", std::nullopt},
        {"up/secret.txt", std::nullopt},
        {"up/shop/notes.md", notes},
        {inside, notes},
        {outside, std::nullopt},
    };
    std::vector<Chip> chips;
    for (const auto& [title, _] : cases) chips.push_back({.kind = ChipKind::File, .title = title});
    resolve_file_chips(chips, checkout);
    for (size_t i = 0; i < chips.size(); ++i) {
        const auto& [title, file] = cases[i];
        // Targets are real paths, so a chip for notes-link.md gives notes.md itself.
        EXPECT_EQ(chips[i].target, file.transform([](const Path& path) {
            return paths::real_path(path)->native();
        })) << title;
    }
}

}  // namespace
}  // namespace pelko::test
