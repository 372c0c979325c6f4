/*
 * Installs Pelko's hooks into a scratch Codex home and takes them out again, checking hooks.json
 * and config.toml after each change. Installing adds hook entries to the first file and a marked
 * trust block to the second, and leaves copies and an undo record in the backups folder. The tests
 * share the two scratch folders through the fixture and mostly vary what the user did to the files
 * before, between or after those calls. Both calls answer true when they changed something.
 */
#include "core/agent_files/codex/hook_installation.h"

#include <gmock/gmock.h>

#include <atomic>
#include <map>
#include <set>

#include "base/clock.h"
#include "base/json/value.h"
#include "base/text.h"
#include "core/agent_files/codex/trust_block.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::codex_files {
namespace {

using test::must;
using testing::HasSubstr;
using testing::Not;

/// Moves on a millisecond at each reading, so that no two readings tell the same time.
class TickingClock : private Clock {
public:
    // The clock is in place for as long as the object lives, so it has to be declared before the
    // calls that it times.
    TickingClock() { replace_clock(this); }
    ~TickingClock() override { replace_clock(nullptr); }

private:
    Timestamp wall() const override { return Timestamp() + ++readings_ * 1ms; }
    Instant steady() const override { return std::chrono::steady_clock::now(); }

    // Mutable because wall() is const, and atomic so that readings from several threads still
    // differ.
    mutable std::atomic<int> readings_ = 0;
};

class CodexHooks : public testing::Test {
protected:
    Result<bool> install(const Path& program = "/opt/pelko-hook") {
        return install_codex_hooks(home.path(), {program}, backups.path());
    }
    Result<bool> disconnect() { return disconnect_codex_hooks(home.path(), backups.path()); }

    // Checks first that the text is there, as a replacement that matches nothing would leave the
    // file unchanged and the test without its point. Every occurrence is replaced.
    void edit(const Path& name, std::string_view from, std::string_view to) {
        ASSERT_THAT(home.read(name), HasSubstr(from));
        home.write(name, text::replace_all(home.read(name), from, to));
    }
    json::Value hooks() { return must(json::parse(home.read("hooks.json"))); }
    // The key of a hook in the trust block: the path of hooks.json, then the event, the group and
    // the hook within it. "stop:1:0" is the first hook of the second Stop group.
    std::string key(std::string_view place) {
        return fmt::format("{}:{}", home / "hooks.json", place);
    }
    // Counts the undo record connect.json along with the copies, and gives zero while the folder
    // does not exist.
    size_t backup_count() { return files::entries(backups / "codex").size(); }

    test::Scratch home;
    test::Scratch backups;
    // The odd spacing and the 1.50 would show if the file were written anew from its parsed value
    // instead of put back.
    const std::string users_hooks =
        R"({"hooks":{"Stop":[{"hooks":[{"command":"say done"}]}]}, "n":1.50})";
    // Ends without a line break, which disconnecting has to leave so.
    const std::string users_config = "# Mine\nmodel = 'big'";
};

TEST_F(CodexHooks, DisconnectingLeavesTheFilesAsTheyWere) {
    ASSERT_TRUE(must(install()));
    EXPECT_TRUE(codex_hooks_connected(home.path()));
    EXPECT_EQ(hooks()["hooks"].members().size(), 8u);
    ASSERT_TRUE(must(disconnect()));
    // Files that installing created go again, rather than staying behind empty.
    EXPECT_THAT(files::entries(home.path()), testing::IsEmpty());

    // hooks.json is a link here. Reading the file behind it below shows that the change went
    // through the link and did not replace it.
    must(files::create_link(home.write("dotfiles/hooks", users_hooks), home / "hooks.json"));
    home.write("config.toml", users_config);
    ASSERT_TRUE(must(install()));
    // The user's own Stop group keeps index 0, so Pelko's comes second.
    EXPECT_TRUE(must(trusted_hook_keys(home.read("config.toml"))).contains(key("stop:1:0")));
    ASSERT_TRUE(must(install("/moved/pelko-hook")));
    EXPECT_THAT(home.read("dotfiles/hooks"), AllOf(HasSubstr("/moved/"), Not(HasSubstr("/opt/"))));

    ASSERT_TRUE(must(disconnect()));
    EXPECT_EQ(home.read("dotfiles/hooks"), users_hooks);
    EXPECT_EQ(home.read("config.toml"), users_config);
    // Nothing is left to take out, so a second call reports no change.
    EXPECT_FALSE(must(disconnect()));
}

TEST_F(CodexHooks, InstallingAgainChangesNothing) {
    home.write("hooks.json", R"({"hooks":{"Stop":[{"hooks":[
        {"command":"/old/pelko-hook codex"},{"command":"say done"}]}]}})");
    // The quotes and the backslash are escaped in hooks.json, so the installed command has to be
    // compared after unescaping, or the second install would take it for another program.
    const Path escaped_in_json = R"(/opt/"odd"\/pelko-hook)";
    ASSERT_TRUE(must(install(escaped_in_json)));
    const auto copies = backup_count();
    EXPECT_FALSE(must(install(escaped_in_json)));
    EXPECT_EQ(backup_count(), copies);
    // The user's group and Pelko's; an entry added twice would make three.
    EXPECT_EQ(hooks()["hooks"]["Stop"].elements().size(), 2u);
}

TEST_F(CodexHooks, DisconnectingKeepsWhatWasAddedSince) {
    // Settings that end up within Pelko's block, among them a trust entry for the user's own hook.
    // They have to outlive the block.
    const auto added = fmt::format(
        "[projects.'/srv']\ntrust_level = 'trusted'\n"
        "[hooks.state.'{}']\ntrusted_hash = 'theirs'\n",
        key("stop:0:0"));
    struct Case {
        std::string in_place_of_end_line;
        bool has_undo_record;
    };
    // The text is added before the end line, then in its place, then in its place with the undo
    // record gone too.
    for (const auto& [ending, has_undo_record] :
         {Case{added + "# pelko:end\n", true}, {added, true}, {added, false}}) {
        home.write("hooks.json", users_hooks);
        home.write("config.toml", users_config + "\n");
        must(install());
        // The file now differs from what installing wrote, so putting the old copy back would lose
        // this edit.
        edit("hooks.json", "say done", "say finished");
        edit("config.toml", "# pelko:end\n", ending);
        if (!has_undo_record) must(files::remove(backups / "codex/connect.json"));

        must(disconnect());
        EXPECT_EQ(hooks(), must(json::parse(text::replace_all(users_hooks, "done", "finished"))));
        EXPECT_EQ(home.read("config.toml"), users_config + "\n\n" + added);
    }
}

TEST_F(CodexHooks, DisconnectingDoesNotJoinTheLinesAroundTheBlock) {
    home.write("config.toml", users_config);
    must(install());
    // The config had no final line break. One has to stay now, or "[tui]" would join the line of
    // the model.
    home.append("config.toml", "[tui]\n");
    must(disconnect());
    EXPECT_EQ(home.read("config.toml"), users_config + "\n[tui]\n");
}

TEST_F(CodexHooks, RecoversFromADeletedHooksFile) {
    must(install());
    must(files::remove(home / "hooks.json"));
    // The trust block in config.toml is still there, but without the hooks this is no
    // installation, so there is something to change.
    EXPECT_TRUE(must(install()));
    EXPECT_TRUE(codex_hooks_connected(home.path()));
}

TEST_F(CodexHooks, TheCopiesThatOneChangeMakesShareATime) {
    home.write("hooks.json", users_hooks);
    home.write("config.toml", users_config);
    const TickingClock clock;
    must(install());
    // A new hook path takes two changes: the old installation goes, and the new one comes.
    must(install("/moved/pelko-hook"));

    std::map<std::string, std::set<std::string>> copied_at;
    for (const auto& entry : files::entries(backups / "codex")) {
        if (entry.name == "connect.json") continue;
        // A copy is named by its time, a dash and the file's name. Grouping the names by time
        // shows which copies one change made.
        const auto halves = text::split_first(entry.name, "-").value();
        copied_at[std::string(halves.before)].insert(std::string(halves.after));
    }
    const std::set<std::string> both{"config.toml", "hooks.json"};
    EXPECT_THAT(copied_at, testing::Each(testing::Pair(testing::_, both)));
    // One time for the first install and two for the move. If the clock were read once per file,
    // the two copies of a change would land under different times.
    EXPECT_EQ(copied_at.size(), 3u);
}

TEST_F(CodexHooks, LeavesFilesAloneThatItCannotAddTo) {
    const std::array<std::string, 3> cases[] = {
        {"{", "", "hooks.json does not parse, so Pelko left it alone: "},
        {"[1, 2]", "", "hooks.json is not a JSON object"},
        {R"({"hooks":[]})", "", "hooks.json: `hooks` is not an object"},
        {R"({"hooks":{"Stop":{}}})", "", "hooks.json: `hooks.Stop` is not a list"},
        {"{}", "model =", "config.toml does not parse, so Pelko left it alone: "},
        {"{}", "hooks = 1", "Pelko's trust block would not parse in config.toml ("},
        {"{}", fmt::format("[hooks.state.'{}']", key("stop:0:0")),
         "config.toml already has a hook trust entry for " + key("stop:0:0")},
    };
    for (const auto& [hooks_text, config, error] : cases) {
        home.write("hooks.json", hooks_text);
        home.write("config.toml", config);
        // The beginning is compared because some of the messages go on with the parser's own
        // words.
        EXPECT_THAT(test::error_of(install()), testing::StartsWith(error));
        // Both files are compared in each case: a fault in config.toml must be found before
        // hooks.json is written.
        EXPECT_EQ(home.read("hooks.json"), hooks_text);
        EXPECT_EQ(home.read("config.toml"), config);
    }
    // A refused install leaves no copies either.
    EXPECT_EQ(backup_count(), 0u);
}

}  // namespace
}  // namespace pelko::codex_files
