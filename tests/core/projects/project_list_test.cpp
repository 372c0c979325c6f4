/*
 * Checks the grouped list of chats, the suggestions for new projects and the folder browser.
 * project_list takes the index, the chats and the limits or page asked for; outline turns its
 * groups into short lines that can be compared at a glance. Suggestions and the browser work on
 * real folders and links in a scratch folder.
 */
#include "core/projects/project_list.h"

#include <gmock/gmock.h>

#include "base/clock.h"
#include "base/text.h"
#include "core/projects/folder_listing.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::projects {
namespace {

using test::error_of;
using test::must;
using testing::ElementsAre;

// The time is taken once, at the first call, so the ages differ by exact hours and the order does
// not depend on how fast the test runs.
SessionSummary chat(std::string id, int hours_ago, std::string cwd, std::string project = "") {
    static const auto now = wall_now();
    return {.id = std::move(id),
            .project = std::move(project),
            .cwd = std::move(cwd),
            .last_active = rfc3339_ms(now - std::chrono::hours(hours_ago))};
}

/// "name 3: a b" for a group of three chats that shows two.
std::vector<std::string> outline(const ProjectSnapshot& snapshot) {
    std::vector<std::string> lines;
    for (const auto& group : snapshot.groups) {
        const auto ids = group.sessions | std::views::transform(&SessionSummary::id);
        lines.push_back(fmt::format("{} {}: {}", group.name, group.total, text::join(ids, " ")));
    }
    return lines;
}

TEST(ProjectList, FilesTrimsAndPagesChats) {
    const ProjectIndex index{.project_records = {{"p", "App", "/app"}, {"q", "Unused", "/unused"}}};
    // The id "a" occurs twice, 2 and 9 hours old, and counts once, so App has four chats and not
    // five. "Site" and "SITE" are to fall into one group.
    std::vector chats = {chat("loose", 0, "/x"),        chat("a", 2, "/app", "App"),
                         chat("b", 3, "/app/", "App"),  chat("c", 4, "/app", "App"),
                         chat("d", 5, "/app", "App"),   chat("a", 9, "/app", "App"),
                         chat("n1", 1, "/app", "Site"), chat("n2", 6, "/site", "SITE")};
    chats[4].state = SessionState::NeedsYou;
    chats[6].project_native = chats[7].project_native = true;

    // One chat is shown for each group, the newest, and "d" besides because it waits for the user.
    // Groups are ordered by their newest chat, then come projects without chats, and loose chats
    // stand last even though theirs is the newest.
    const auto snapshot = project_list(index, chats, {.limit = 1});
    EXPECT_THAT(outline(snapshot),
                ElementsAre("Site 2: n1", "App 4: a d", "Unused 0: ", "Chats 1: loose"));
    EXPECT_EQ(snapshot.groups[0].id, "native:site");
    // "n1" ran in "/app", which is the folder of another project and is not listed here.
    EXPECT_THAT(snapshot.groups[0].workspaces, ElementsAre("/site"));
    EXPECT_EQ(snapshot.groups[1].waiting, 1);

    // "a" and "b" are the third and fourth newest of all chats; "c" is the fifth and is left out,
    // while "d" stays because it waits.
    EXPECT_EQ(outline(project_list(index, chats, {.recent = 4}))[1], "App 4: a b d");
    // The page starts after the first chat of "p", so "a" is gone, and no other group is returned.
    // "d" is absent although the limit leaves room for it.
    EXPECT_THAT(outline(project_list(index, chats, {.limit = 5, .page = {{"p", 1, true}}})),
                ElementsAre("App 4: b c"));
    EXPECT_THAT(project_list(index, chats, {.page = {{"unknown"}}}).groups, testing::IsEmpty());
}

TEST(ProjectList, SuggestsCheckoutsWithThreeRecentChats) {
    const test::Scratch home;
    std::vector<SessionSummary> chats;
    const auto work_in = [&](const Path& folder, std::initializer_list<int> hours_ago) {
        for (const int hours : hours_ago) {
            chats.push_back(chat(std::to_string(chats.size()), hours, home.make_folder(folder)));
        }
    };
    for (const Path checkout : {"busy", "stale", "Downloads/clone", "named"}) {
        home.make_folder(checkout / ".git");
    }
    // The chat in "busy/src" counts for its checkout, which makes three. "stale" has only two
    // recent ones, as its third is 31 days old. The remaining folders have three each but lack a
    // repository, lie in Downloads or have a name already.
    work_in("busy", {1, 2});
    work_in("busy/src", {3});
    work_in("stale", {1, 2, 31 * 24});
    for (const auto* folder : {"no-git", "Downloads/clone", "named"}) work_in(folder, {1, 2, 3});
    ProjectIndex index{.home_folder = home.path()};
    record_root_name(index, (home / "named").native(), "Named");

    EXPECT_THAT(project_list(index, chats, {}).suggestions,
                ElementsAre(ProjectSuggestion{home / "busy", 3}));
}

TEST(FolderListing, ShowsPlainFoldersInsideTheHomeOnly) {
    const test::Scratch scratch;
    const auto home = scratch.make_folder("home");
    for (const auto* name : {"b", "A", "a", ".git", "Project.XCODEPROJ", "release-1.2"}) {
        scratch.make_folder(home / "code" / name);
    }
    scratch.write("home/code/file", "");
    // This link leads out of the home folder and must not be listed; the next one stays inside and
    // is.
    must(files::create_link(scratch.path(), home / "code/out"));
    must(files::create_link(home / "code/b", home / "code/in"));

    const auto listing = must(list_folders(home, "~/code/"));
    // Hidden folders are left out, and so is the Xcode project whatever the case of its ending,
    // but a dot in a name such as "release-1.2" does no harm.
    EXPECT_EQ(text::join(listing.folders | std::views::transform(&Folder::name), " "),
              "A a b in release-1.2");
    // A link keeps its own path and is not replaced by the folder that it leads to.
    EXPECT_EQ(listing.folders[3].path, home / "code/in");
    EXPECT_EQ(listing.parent, home);
    // Blank text stands for the home folder, which offers no way further up.
    EXPECT_EQ(must(list_folders(home, " ")).parent, std::nullopt);

    // Paths outside get the same answer whether they exist or not, so it does not tell which
    // folders are there.
    for (const auto* outside : {"..", "code/out", "/missing", "code/../../missing"}) {
        EXPECT_EQ(error_of(list_folders(home, outside)),
                  "Only folders inside your home folder can be browsed.");
    }
    EXPECT_EQ(error_of(list_folders(home, "missing")), "That folder does not exist.");
    EXPECT_EQ(error_of(list_folders(home, "code/file")), "That path is not a folder.");

    // One folder more than the 500 that a listing holds, so the last is cut off and the listing
    // says so.
    for (int i = 0; i < 501; ++i) scratch.make_folder(fmt::format("home/many/{}", i));
    EXPECT_EQ(must(list_folders(home, "many")).folders.size(), 500);
    EXPECT_TRUE(must(list_folders(home, "many")).truncated);
}

}  // namespace
}  // namespace pelko::projects
