/*
 * Checks which folders git_project_identity accepts, on real repositories made by the git helper
 * in a scratch folder. An identity pairs the folder that was asked about with the top of its
 * checkout, both as real paths. Checkouts that belong to the superuser are refused, so the cases
 * that expect an identity are skipped when the tests run as that user.
 */
#include "core/projects/git_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/process.h"
#include "tests/support/scratch.h"

namespace pelko::projects {
namespace {

// The environment is cleared and the system and global configuration are shut out, so that
// settings of the machine cannot change a result. That leaves git without a name for its commits,
// hence the author and committer here.
void git(const Path& folder, std::vector<std::string> arguments) {
    Command command{.program = "/usr/bin/git",
                    .arguments = std::move(arguments),
                    .folder = folder,
                    .environment = {{"PATH", "/usr/bin:/bin"},
                                    {"GIT_CONFIG_NOSYSTEM", "1"},
                                    {"GIT_CONFIG_GLOBAL", "/dev/null"},
                                    {"GIT_AUTHOR_NAME", "A"},
                                    {"GIT_AUTHOR_EMAIL", "a@example.org"},
                                    {"GIT_COMMITTER_NAME", "A"},
                                    {"GIT_COMMITTER_EMAIL", "a@example.org"}},
                    .clear_environment = true};
    const auto ran = run_program(std::move(command));
    // A fatal assertion leaves only this helper; the calling test is marked as failed but goes on.
    ASSERT_TRUE(ran && ran->status.succeeded());
}

TEST(GitIdentity, ConfirmACheckoutAndItsLinkedWorktrees) {
    const test::Scratch scratch;
    const Path home = scratch.make_folder("home");
    const Path repo = scratch.make_folder("home/code/app");
    git(repo, {"init", "-q"});
    // The worktree added further down starts from this commit, which needs no files.
    git(repo, {"commit", "-q", "--allow-empty", "-m", "first"});
    const Path inner = scratch.make_folder("home/code/app/src/lib");
    // The scratch folder may be reached through a link, and the identity holds real paths, so the
    // expected ones start from here.
    const Path real_home = std::filesystem::canonical(home);
    if (geteuid() == 0) {
        EXPECT_FALSE(git_project_identity(inner, home)) << "a checkout of the superuser's";
        GTEST_SKIP() << "the rest needs a user other than the superuser";
    }

    EXPECT_EQ(
        git_project_identity(inner, home),
        (GitProjectIdentity{std::filesystem::canonical(inner), std::filesystem::canonical(repo)}));
    EXPECT_FALSE(git_project_identity(scratch.make_folder("home/code/none"), home));
    EXPECT_FALSE(git_project_identity(scratch / "missing", home));
    EXPECT_FALSE(git_project_identity("/", home));

    git(repo, {"worktree", "add", "-q", (real_home / "code/feature").string()});
    const Path feature = real_home / "code/feature";
    // The top of a linked worktree is its own folder and not the main checkout.
    EXPECT_EQ(git_project_identity(feature, home), (GitProjectIdentity{feature, feature}));

    // A worktree whose "gitdir" names another checkout is not believed.
    const Path gitdir = real_home / "code/app/.git/worktrees/feature/gitdir";
    scratch.write("home/decoy/.git", "gitdir: elsewhere\n");
    std::filesystem::resize_file(gitdir, 0);
    // The temporary stream is closed at the end of the statement, so the new path is written
    // before the next lookup.
    std::ofstream(gitdir) << (real_home / "decoy/.git").string() << "\n";
    EXPECT_FALSE(git_project_identity(feature, home));

    // A ".git" that git does not take for one gives nothing.
    scratch.write("home/code/fake/.git", "not a link\n");
    EXPECT_FALSE(git_project_identity(real_home / "code/fake", home));
}

TEST(GitIdentity, RefuseCheckoutsRootedAtHomeOrOpenToEveryone) {
    const test::Scratch scratch;
    const Path home = scratch.make_folder("home");
    git(home, {"init", "-q"});
    EXPECT_FALSE(git_project_identity(home, home));
    // This folder has no repository of its own; the one found above it is at home, which is
    // refused for the folders below it too.
    EXPECT_FALSE(git_project_identity(scratch.make_folder("home/project"), home));

    // Lies beside the home folder, which shows that a checkout outside it can be accepted.
    const Path open = scratch.make_folder("open");
    git(open, {"init", "-q"});
    if (geteuid() == 0) GTEST_SKIP() << "the rest needs a user other than the superuser";
    EXPECT_TRUE(git_project_identity(open, home));
    // Only the mode changes between the two lookups, so write access for everyone is what turns
    // the answer.
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    EXPECT_FALSE(git_project_identity(open, home));
}

}  // namespace
}  // namespace pelko::projects
