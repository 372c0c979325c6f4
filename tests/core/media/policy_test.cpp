#include "core/media/policy.h"

#include "core/media/formats.h"
#include "tests/core/media/media_home.h"

namespace pelko::media {
namespace {

class Policy : public MediaHome {
protected:
    bool allows(const Path& name, Access access = {}) const {
        const Path path = root / name;
        access.kind = kind_of_name(path.native()).value_or(FileKind::Text);
        return media_path_allowed(index.roots(), access, path,
                                  paths::real_path(path).value_or(path));
    }

    void expect(const Access& access, std::vector<Path> allowed, std::vector<Path> refused) const {
        for (const Path& name : allowed) EXPECT_TRUE(allows(name, access)) << name;
        for (const Path& name : refused) EXPECT_FALSE(allows(name, access)) << name;
    }
};

TEST_F(Policy, AMentionReachesOnlyTheCommonPlaces) {
    const std::string brain = "home/.gemini/antigravity/brain/s1/";
    expect({},
           {"home/Desktop/a.png", "home/pictures/a.png", "home/Downloads/a.html", "tmp/out/a.png",
            "tmp/a.json", brain + "plan.md", brain + "a.png"},
           {"home/Desktop/.hidden/a.png", "home/Music/a.png", "home/a.png", "home/Desktop/a.md",
            "home/Pictures/a.html", "home/app/a.png", "tmp/.cache/a.png", "tmp2/a.png",
            brain + "plan.json", brain + ".x/a.png", "home/Library/CloudStorage/Drive/x/a.pdf"});
}

TEST_F(Policy, AWorkingFolderOpensAllButItsHiddenPartsAndPelkosOwn) {
    for (const std::string& folder : {project.native(), std::string("~/app")}) {
        expect({.working_folder = folder},
               {"home/app/src/a.rs", "home/app/.github/ci.yml", "home/app/.worktrees/x/a.ts"},
               {"home/app/.git/a.md", "home/app/.cache/a.md", "home/app/.a.md",
                "home/app/token.json", "home/app/data/state.json", "home/app2/a.md"});
    }
    expect({.working_folder = "~/Downloads/x"}, {"home/Downloads/x/data.json"},
           {"home/Downloads/x/my-project-0a1b2c3d4e5f.json"});
    expect({.working_folder = "~/Library/CloudStorage/Drive/x"},
           {"home/Library/CloudStorage/Drive/x/a.pdf"},
           {"home/Library/CloudStorage/Drive/y/a.pdf"});
    expect({.working_folder = "~/.codex/worktrees/w"}, {"home/.codex/worktrees/w/a.md"}, {});
}

TEST_F(Policy, AWorkingFolderThatIsNoProjectOpensNothing) {
    link("home/all", root / "home");
    root.write("home/notes/a.md", "a");
    for (const std::string& folder : {std::string("~"), std::string("/"), root.path().native(),
                                      std::string("~/app/.."), std::string("~/all")}) {
        EXPECT_FALSE(allows("home/notes/a.md", {.working_folder = folder})) << folder;
    }
    EXPECT_FALSE(allows("home/.config/a.json", {.working_folder = "~/.config"}));
    EXPECT_FALSE(allows("home/Library/Mail/a.md", {.working_folder = "~/Library/Mail"}));
}

TEST_F(Policy, AnAgentsOwnLinkReachesWhereAgentsWork) {
    expect({.from_agent = true},
           {"home/other/a.md", "home/.claude/worktrees/w/a.html", "home/p/.claude/worktrees/w/a.md",
            "home/.gemini/antigravity/scratch/p/a.html", "srv/a.png"},
           {"home/.claude/a.html", "home/.claude/worktrees/a.html", "home/p/.worktrees/a.md",
            "home/.gemini/antigravity/scratch/a.html", "home/.pelko/state.json", "home/other/.a.md",
            "home/.local/share/a.json", "srv/.x/a.png", "home/Library/a.png"});
}

TEST_F(Policy, DotsAndLinksDoNotLeadOut) {
    root.write("home/private/a.md", "a");
    root.write("home/.ssh/a.md", "a");
    root.write("home/app/docs/a.md", "a");
    link("home/app/out", root / "home/private");
    link("home/app/file.md", root / "home/private/a.md");
    link("home/app/keys", root / "home/.ssh");
    link("home/app/inside.md", "docs/a.md");
    link("home/app/deep", root.make_folder("home/private/deep"));

    expect({.working_folder = project}, {"home/app/inside.md", "home/app/docs/../docs/a.md"},
           {"home/app/../private/a.md", "home/app/out/a.md", "home/app/out/missing.md",
            "home/app/file.md", "home/app/deep/../a.md", "home/.ssh/../app/docs/a.md"});
    EXPECT_FALSE(allows("home/app/keys/a.md", {.working_folder = project, .from_agent = true}));
}

TEST_F(Policy, APinAdmitsItsOnePage) {
    const Access pinned{.from_agent = true, .pinned = root / "home/.codex/v/a.html"};
    expect(pinned, {"home/.codex/v/a.html"}, {"home/.codex/v/b.html", "tmp/a.html"});
}

TEST(MediaRoots, AHomeInsideTheTemporaryFolderIsStillPrivate) {
    const Scratch home;
    const auto roots = media_roots(home.path(), home / "data", home / ".gemini");
    const auto allows = [&](const Path& path) { return media_path_allowed(roots, {}, path, path); };
    EXPECT_TRUE(allows(home.path().parent_path() / "a.png"));
    EXPECT_TRUE(allows(home / "Desktop/a.png"));
    EXPECT_FALSE(allows(home / "a.png"));
}

}  // namespace
}  // namespace pelko::media
