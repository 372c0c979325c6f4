/*
 * Checks how chats are matched to projects, from finding the root of a checkout to reading other
 * agents' stores and editing the user's own list. A ProjectIndex gathers the user's records, names
 * known for root folders and assignments of single chats; project_for_folder weighs them against a
 * chat's folder and the root found for it. Tests of stores and files first write them into a
 * scratch folder, then compare the loaded result or the exact words of the error.
 */
#include "core/projects/project_index.h"

#include <gmock/gmock.h>

#include "core/projects/agent_projects.h"
#include "core/projects/project_edit.h"
#include "tests/support/database.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::projects {
namespace {

using enum AgentKind;
using test::error_of;
using test::must;
using test::run_sql;

// "/code" contains "/code/mine", so chats in the inner folder must get the nearer record, whose
// trailing slash must not matter. "/code/disputed" is given two names, and a chat there gets no
// project at all, not even "All" from the folder above.
ProjectIndex sample_index() {
    ProjectIndex index{.home_folder = "/home/a",
                       .scratch_roots = {"/home/a/.codex/worktrees"},
                       .codex_chats_folder = "/home/a/Documents/Codex",
                       .project_records = {{"1", "All", "/code"}, {"2", "Mine", "/code/mine/"}}};
    record_root_name(index, "/code/theirs", "Theirs");
    record_root_name(index, "/code/disputed", "One");
    record_root_name(index, "/code/disputed", "Other");
    index.chat_projects[Codex] = {{"assigned", "Site"}, {"section", "theirs"}};
    index.section_threads = {"section"};
    index.projectless_threads = {"projectless"};
    return index;
}

// The last value of a result is true when the folder asked about is itself the top: "wt" has it,
// "near/src" does not.
TEST(ProjectRoot, TellsCheckoutsWorktreesAndSubmodulesApart) {
    const test::Scratch scratch;
    const std::string repo = scratch.make_folder("repo/.git").parent_path();
    // Two ways to write the link are covered: absolute with a line break at the end, and relative
    // without one. A path through .git/worktrees leads back to the main checkout, while one
    // through .git/modules belongs to a submodule, which is a root of its own.
    scratch.write("wt/.git", fmt::format("gitdir: {}/.git/worktrees/feature\n", repo));
    scratch.write("near/.git", "gitdir: ../repo/.git/worktrees/near");
    scratch.write("repo/module/.git", "gitdir: ../.git/modules/module");

    // The top of a checkout names no other root. "src/deep" on the next line was never created, so
    // the search has to climb by the path alone.
    EXPECT_EQ(find_project_root(repo + "/"), ProjectRoot{.is_top = true});
    EXPECT_EQ(find_project_root(repo + "/src/deep"), ProjectRoot{repo});
    EXPECT_EQ(find_project_root((scratch / "wt").native()), (ProjectRoot{repo, "wt", true}));
    EXPECT_EQ(find_project_root((scratch / "near/src").native()), (ProjectRoot{repo, "near"}));
    EXPECT_EQ(find_project_root(repo + "/module/src"), ProjectRoot{repo + "/module"});
    // A relative path gives the empty result, although the scratch folder has a "repo".
    EXPECT_EQ(find_project_root("repo"), ProjectRoot{});
}

TEST(ProjectIndex, KnowsTemporaryFolders) {
    const auto index = sample_index();
    // The Downloads folder itself is temporary, but a folder inside it may be a project. Below the
    // folder of Codex chats a dated path counts, while 2025-02-30, which is no day of the
    // calendar, does not.
    for (const auto* folder : {"/home/a/Downloads/", "/tmp/x", "/home/a/.codex/worktrees/1",
                               "/home/a/Documents/Codex/2025-02-28/chat"}) {
        EXPECT_TRUE(is_temp_folder(index, folder)) << folder;
    }
    for (const auto* folder : {"/home/a/Downloads/app", "/tmpx", "/home/a/Documents/Codex",
                               "/home/a/Documents/Codex/2025-02-30"}) {
        EXPECT_FALSE(is_temp_folder(index, folder)) << folder;
    }
    // A home folder that lies under /tmp does not make the projects in it temporary.
    EXPECT_FALSE(is_temp_folder({.home_folder = "/tmp/home"}, "/tmp/home/app"));
}

TEST(ProjectIndex, GivesEachChatTheNearestProject) {
    // An expected label is the name, then the root if it is another folder than the chat's, then
    // true if the name comes from root names or assignments and not from the user's records.
    const struct {
        const char* id;
        const char* folder;
        ProjectRoot found;
        ProjectLabel expected;
    } cases[] = {
        {"x", "/code/mine", {}, {"Mine"}},
        {"x", "/code/mine/src", {"/code/mine"}, {"Mine", "/code/mine"}},
        {"x", "/code/plain", {}, {"All", "/code"}},
        {"x", "/code/plain", {"/home/a"}, {"All", "/code"}},
        {"x", "/code/repo", {.is_top = true}, {}},
        {"x", "/code/repo/src", {"/code/repo"}, {}},
        {"x", "/code/theirs/src", {}, {"Theirs", "/code/theirs", true}},
        {"x", "/code/disputed", {}, {}},
        {"x", "/wt", {"/code/mine", "wt", true}, {"Mine", "/code/mine"}},
        {"x", "/wt", {"/other", "wt", true}, {"", "/other"}},
        {"x", "/home/a", {}, {}},
        {"x", "/code/mine", {""}, {"", ""}},
        {"projectless", "/code/theirs", {}, {"All", "/code"}},
        {"assigned", "/site/src", {"/site"}, {"Site", "/site", true}},
        {"assigned", "/home/a", {}, {"Site", "", true}},
        {"assigned", "/tmp/x", {}, {"Site", "", true}},
        {"section", "/code/theirs/src", {"/code/theirs"}, {"theirs", "/code/theirs", true}},
        {"section", "/elsewhere", {}, {"theirs", "", true}},
    };
    // An unnamed checkout such as "/code/repo" keeps its chats out of "All", but a root found at
    // the home folder does not. A worktree takes the project of its main checkout. A root that is
    // an empty string differs from none: with it "/code/mine" has no project. An assigned chat
    // keeps its name in a temporary folder or at home, but gets no root there.
    for (const auto& [id, folder, found, expected] : cases) {
        EXPECT_EQ(project_for_folder(sample_index(), Codex, id, folder, found), expected)
            << id << " in " << folder;
    }
}

TEST(ProjectIndex, KeepsAnAntigravityChatOutOfTheGitLookupWhenItAsks) {
    SessionSummary chat{.agent = Antigravity, .project_root = "", .cwd = "/code/mine"};
    // For Antigravity an empty project_root is the request to stay out, so the answer is false
    // although a root is passed in. For the same chat under Claude it is no such request, and the
    // record of "/code/mine" applies.
    EXPECT_FALSE(apply_project_index(sample_index(), chat, {"/code", "wt"}));
    chat.agent = Claude;
    EXPECT_TRUE(apply_project_index(sample_index(), chat, {}));
    EXPECT_EQ(chat.project, "Mine");
}

TEST(AgentProjects, ComeFromCodexsAndAntigravitysOwnStores) {
    const test::Scratch home;
    // The name ' site ' has to be trimmed, a name that looks like a path gives "/unnamed" no name,
    // and the root "/" is dropped. t1 is in the section ' pinned ' and keeps its project, whereas
    // t2 takes the name of its section, Later.
    run_sql(home / "codex/state_5.sqlite", R"(
        CREATE TABLE projects(id, name); CREATE TABLE project_roots(project_id, path);
        CREATE TABLE thread_sections(id, name); CREATE TABLE threads(id, project_id, thread_section_id);
        INSERT INTO projects VALUES (1, ' site '), (2, '/a/path');
        INSERT INTO project_roots VALUES (1, '/my site/'), (1, '/'), (2, '/unnamed');
        INSERT INTO thread_sections VALUES (1, 'Later'), (2, ' pinned ');
        INSERT INTO threads VALUES ('t1', 1, 2), ('t2', 1, 1);)");
    // t1 is known to the database already and stays with "site"; only t3 becomes "Local" through
    // this file. The label "Ignored" gives way to the name of the local project with the same
    // root.
    home.write("codex/.codex-global-state.json", R"({
        "local-projects": {"p": {"name": "Local", "rootPaths": ["/local"]}},
        "thread-project-assignments": {"t1": {"projectKind": "local", "projectId": "p"},
                                       "t3": {"projectKind": "local", "projectId": "p"}},
        "projectless-thread-ids": ["t4"],
        "electron-workspace-root-labels": {"/local": "Ignored", "/labelled": "Label"}})");
    // The first address decodes to "/my site", the root that Codex calls "site", and /tmp/x must
    // not become a root. c2 is marked as outside any project and gets no entry.
    run_sql(home / "gemini/antigravity/conversation_summaries.db", R"(
        CREATE TABLE conversations_fts(conversation_id, project, chunk_index);
        CREATE TABLE conversation_summaries(conversation_id, project_id, workspace_uris);
        INSERT INTO conversations_fts VALUES ('c1', 'Site', -1), ('c2', 'None', -1);
        INSERT INTO conversation_summaries VALUES ('c1', 'p', '["file:///my%20site", "file:///tmp/x"]'),
                                                  ('c2', 'outside-of-project', NULL);)");

    auto index = import_agent_projects({home.path(), home.path(), home / "codex", home / "gemini"});
    // Passes on what the index holds for t2, so it has to come after the import. The alias then
    // shows up among the section threads too.
    record_codex_alias(index, "chat", "t2");
    // Names that differ only in case are no dispute: "/my site" keeps both spellings and is shown
    // as "Site".
    EXPECT_EQ(index.root_names,
              (decltype(index.root_names){{"/labelled", {"Label", {"Label"}}},
                                          {"/local", {"Local", {"Local"}}},
                                          {"/my site", {"Site", {"Site", "site"}}}}));
    EXPECT_EQ(index.chat_projects,
              (decltype(index.chat_projects){
                  {Codex, {{"t1", "site"}, {"t2", "Later"}, {"chat", "Later"}, {"t3", "Local"}}},
                  {Antigravity, {{"c1", "Site"}}}}));
    EXPECT_THAT(index.section_threads, testing::ElementsAre("chat", "t2"));
    EXPECT_THAT(index.projectless_threads, testing::ElementsAre("t4"));

    // Once this store exists, its settings stand in for the JSON file: t5 replaces t4, and the
    // names from that file are gone. Neither "/one" nor "/two" may become a root name, so only the
    // root from the projects database is left.
    run_sql(home / "codex/.codex-global-state.sqlite", R"(
        CREATE TABLE settings(scope, key, value);
        INSERT INTO settings VALUES ('global', 'projectless-thread-ids', '["t5"]'),
            ('global', 'electron-workspace-root-labels', '{"/one": "One"}'),
            ('global', 'electron-owner-value:electron-workspace-root-labels:x', '{"/two": "Two"}');)");
    index = import_agent_projects({home.path(), home.path(), home / "codex", home / "none"});
    EXPECT_THAT(index.projectless_threads, testing::ElementsAre("t5"));
    EXPECT_THAT(index.root_names, testing::ElementsAre(testing::Key("/my site")));
}

TEST(ProjectEdits, AreCheckedInTurn) {
    const test::Scratch home;
    const std::string repo = home.make_folder("repo");
    const std::string worktree =
        home.write("wt/.git", "gitdir: " + repo + "/.git/worktrees/wt").parent_path();
    // Leads back to the home folder, so the check has to follow links before it compares.
    must(files::create_link(home.path(), home / "link"));
    ProjectIndex index{.home_folder = home.path()};
    // All edits change the same index, so the order of the lines below matters.
    const auto edit = [&](ProjectEdit edit) { return error_of(apply_project_edit(index, edit)); };

    EXPECT_EQ(edit(AddProject{"repo", "A"}), "Choose an existing folder.");
    EXPECT_EQ(edit(AddProject{home / "link", "A"}), "Choose a folder other than your home folder.");
    EXPECT_EQ(edit(AddProject{repo, " "}), "Enter a project name.");
    // Adding a worktree records its main checkout, under the trimmed name. That is why the next
    // line, which names the checkout with "/." at its end, finds it taken.
    EXPECT_EQ(edit(AddProject{worktree, " A "}), "(no error)");
    EXPECT_EQ(edit(AddProject{repo + "/.", "B"}), "This folder is already a project.");
    EXPECT_EQ(edit(RenameProject{"unknown", "B"}), "Project not found.");
    const auto id = index.project_records.at(0).id;
    EXPECT_EQ(edit(RenameProject{id, ""}), "Enter a project name.");
    // The refused edits must have left the one record as it was.
    EXPECT_THAT(index.project_records, testing::ElementsAre(ProjectRecord{id, "A", repo}));

    must(save_projects_file(home.path(), index.project_records));
    EXPECT_EQ(must(load_projects_file(home.path())), index.project_records);
    edit(RemoveProject{id});
    EXPECT_THAT(index.project_records, testing::IsEmpty());
}

TEST(ProjectsFile, SaysWhereItCannotBeRead) {
    const test::Scratch home;
    // A missing file means that there are no projects yet and is no error.
    EXPECT_THAT(must(load_projects_file(home.path())), testing::IsEmpty());
    const std::pair<const char*, const char*> cases[] = {
        {"[]", "(no error)"},
        {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
        {"[\n{}]", "missing field `id` at line 2 column 2"},
        {"[\n  [\"a\",\"A\"]]",
         "invalid length 2, expected struct ProjectRecord with 3 elements at line 2 column 11"},
        {"[\n  {\"id\":\"a\",\"name\":\"A\"}\n]", "missing field `folder` at line 2 column 23"},
        {"[] x", "trailing characters at line 1 column 4"},
    };
    for (const auto& [text, expected] : cases) {
        home.write("projects.json", text);
        EXPECT_EQ(error_of(load_projects_file(home.path())), expected) << text;
    }
    // A device never ends: it is no data file, and is not read.
    must(files::remove(home / "projects.json"));
    must(files::create_link("/dev/zero", home / "projects.json"));
    EXPECT_EQ(error_of(load_projects_file(home.path())), std::strerror(EINVAL));
}

}  // namespace
}  // namespace pelko::projects
