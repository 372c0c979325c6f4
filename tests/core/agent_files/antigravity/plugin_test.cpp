/*
 * Installs the Antigravity plug-in into a scratch home, and checks the files it is made of and
 * what is left after it is removed. Connecting writes the plug-in folder under the editor's home
 * and a manifest under the data folder; disconnecting goes by that manifest. The tests therefore
 * disturb one side or the other between the calls: a file of the user's, a lost manifest, a write
 * that fails, or a data folder that was swapped.
 */
#include "core/agent_files/antigravity/plugin_folder.h"

#include <fcntl.h>

#include "base/data_file.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::antigravity_files {
namespace {

using test::error_of;
using test::must;

class AntigravityPlugin : public ::testing::Test {
protected:
    AntigravityPlugin() { home.make_folder("gemini/config"); }

    Result<bool> connect() const {
        return connect_antigravity(home / "gemini", home / "data", options);
    }
    Result<bool> disconnect() const { return remove_antigravity_plugin(home / "data"); }
    bool is_installed() const {
        return antigravity_bridge_installed(home / "gemini", home / "data");
    }

    test::Scratch home;
    const Path folder = antigravity_plugin_folder(home / "gemini");
    // The apostrophe in the path forces the quoting of the shell command to be right, which
    // DeclaresTheBridge spells out.
    PluginOptions options{.program = {.path = "/opt/it's/pelko-hook"}};
};

TEST_F(AntigravityPlugin, DeclaresTheBridge) {
    const auto plain = install_antigravity_plugin(options);
    ASSERT_EQ(plain.size(), 2);
    const auto sidecar = must(json::parse(plain[1].text));
    // The second argument is a shell script. If the hook program cannot be executed, the shell
    // turns into an hour's sleep and does not go on to the second exec. Within single quotes an
    // apostrophe is written as '\'', which closes the quotes, adds an escaped one and opens them
    // again.
    EXPECT_EQ(sidecar["args"][1].string_or(),
              R"([ -x '/opt/it'\''s/pelko-hook' ] || exec sleep 3600; )"
              R"(exec '/opt/it'\''s/pelko-hook' antigravity bridge)");
    EXPECT_FALSE(sidecar.has("env"));

    options.restart_stamp = "1.2";
    // Taking the restart stamp out of a manifest must give exactly the one made without a stamp,
    // with no empty env left behind, or the two would compare as different.
    EXPECT_EQ(bridge_restart_env(install_antigravity_plugin(options)[1].text), sidecar);

    options.with_hooks = true;
    options.program.data_folder = "/data";
    const auto full = install_antigravity_plugin(options);
    EXPECT_EQ(json::to_text(must(json::parse(full[1].text))["env"]),
              R"({"PELKO_HOME":"/data","PELKO_BRIDGE_RESTART":"1.2"})");
    EXPECT_EQ(must(json::parse(full.at(2).text))["pelko"]["Stop"][0]["timeout"].as_int(), 5);
}

TEST_F(AntigravityPlugin, ComesAndGoesWithoutATrace) {
    EXPECT_TRUE(must(connect()));
    EXPECT_TRUE(is_installed());
    // The result tells whether anything changed, so connecting again with the same options gives
    // false and is not an error.
    EXPECT_FALSE(must(connect()));

    EXPECT_TRUE(must(disconnect()));
    EXPECT_FALSE(is_installed());
    EXPECT_TRUE(must(files::list(home / "gemini/config")).empty());
    EXPECT_TRUE(must(files::list(home / "data")).empty());
}

// The editor would find no program at a path that its files could hold only altered.
TEST_F(AntigravityPlugin, RefusesAHookProgramWhosePathIsNotUtf8) {
    options.program.path = "/opt/p\xFFlko/pelko-hook";
    EXPECT_THAT(error_of(connect()), testing::HasSubstr("a path that is not all UTF-8"));
    EXPECT_TRUE(must(files::list(home / "gemini/config")).empty());
}

TEST_F(AntigravityPlugin, LeavesTheUsersFilesAlone) {
    must(connect());
    home.write(folder / "hooks.json", "mine");
    options.with_hooks = true;
    // Hooks were off at the first connect, so hooks.json is not in the manifest and counts as the
    // user's. Disconnecting then leaves that one file, and the folder that holds it.
    EXPECT_EQ(error_of(connect()), fmt::format("{}/hooks.json exists and is not Pelko's", folder));
    must(disconnect());
    EXPECT_EQ(must(files::list(folder)).size(), 1);

    // Without the manifest nothing shows who made the folder, so connecting refuses it, even
    // though Pelko's own connect created it.
    must(files::remove_tree(home / "data"));
    EXPECT_EQ(error_of(connect()),
              fmt::format("{} already exists and Pelko did not make it; leaving it alone", folder));
    EXPECT_EQ(error_of(connect_antigravity(home / "none", home / "data", options)),
              "Antigravity is not set up on this computer.");
}

TEST_F(AntigravityPlugin, AFailedCopyCanBeCompletedAndRemoved) {
    // This manifest is what a copy that broke off leaves behind: the folder is recorded as made,
    // but none of its files are. The record is what allows the next attempt to go on in a folder
    // that already exists.
    home.write("data/antigravity-manifest.json",
               fmt::format(R"({{"files":[],"dirs":["{}/"]}})", folder));
    // A folder that sits at the name of the temporary file makes the write of the hooks fail.
    const Path obstacle = home.make_folder(folder / "hooks.pelko-tmp");
    options.with_hooks = true;
    EXPECT_THAT(error_of(connect()), ::testing::StartsWith("could not write"));

    must(files::remove(obstacle));
    EXPECT_TRUE(must(connect()));
    must(disconnect());
    EXPECT_FALSE(files::exists(folder));
}

// Pelko removes what its manifest lists: while the core holds the data folder, a manifest in a
// folder that took its place is never heeded, and nothing is written there.
TEST_F(AntigravityPlugin, AManifestInAFolderThatTookTheDataFoldersPlaceIsNeverHeeded) {
    const Path data = home.make_folder("data");
    // The descriptor stays with the folder it was opened on, even after a rename, so the folder
    // that later appears at the same path can be told from the one that is held.
    const WritesThrough writes(
        std::make_shared<HeldFolder>(data, must(files::open(data, O_PATH | O_DIRECTORY))));
    EXPECT_TRUE(must(connect()));
    EXPECT_TRUE(is_installed());

    must(files::rename(data, home / "gone"));
    const Path precious = home.write("work/precious.txt", "mine");
    // Were this manifest heeded, disconnecting would delete precious.txt.
    const std::string theirs = fmt::format(R"({{"files":["{}"],"dirs":[]}})", precious);
    home.write("data/antigravity-manifest.json", theirs);
    EXPECT_FALSE(is_installed());
    EXPECT_FALSE(disconnect());
    EXPECT_EQ(home.read("work/precious.txt"), "mine");
    EXPECT_EQ(home.read("data/antigravity-manifest.json"), theirs);
    EXPECT_TRUE(files::exists(folder));
}

}  // namespace
}  // namespace pelko::antigravity_files
