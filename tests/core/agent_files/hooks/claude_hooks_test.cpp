/*
 * Checks that Pelko's hooks are put into Claude's settings file and taken out again without
 * disturbing what else is there, and that the shell commands in those hooks are quoted properly.
 * Tests of the settings go through connect and disconnect, whose result tells whether the file was
 * changed, and then compare the file and its backups on disk. A change to an existing file needs a
 * backup first, and when that fails the settings must stay untouched.
 */
#include "core/agent_files/hooks/claude_hooks.h"

#include <fcntl.h>
#include <gmock/gmock.h>

#include "base/data_file.h"
#include "base/environment.h"
#include "base/text.h"
#include "core/agent_files/hooks/hook_command.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"
#include "tests/support/test_clock.h"

namespace pelko::hook_files {
namespace {

using test::error_of;
using test::must;
using testing::HasSubstr;

class ClaudeHooksTest : public testing::Test {
protected:
    Result<bool> connect() { return connect_claude_hooks(settings, program, scratch / "backups"); }
    Result<bool> disconnect() { return disconnect_claude_hooks(settings, scratch / "backups"); }
    json::Value written() { return must(json::parse(scratch.read(settings))); }
    std::vector<files::Entry> backups() { return files::entries(scratch / "backups/claude"); }

    // Declared first because settings is built from it. Neither the settings file nor its folder
    // exists until a test or connect creates it.
    test::Scratch scratch;
    const Path settings = scratch / "claude/settings.json";
    // Not const, so that a test can move the program and connect again.
    HookProgram program{.path = "/opt/pelko-hook"};
};

TEST_F(ClaudeHooksTest, WritesTheEntriesOnceIntoAPrivateFile) {
    // Disconnecting where there is nothing to remove reports no change and must not create the
    // file.
    EXPECT_FALSE(must(disconnect()));
    EXPECT_FALSE(files::exists(settings));

    EXPECT_TRUE(must(connect()));
    // Shortens the guarded command to C, so the expected text below stays readable; "C wait" is
    // the same command with one more argument.
    const auto text =
        text::replace_all(json::to_text(written()),
                          "[ -x /opt/pelko-hook ] || exit 0; exec /opt/pelko-hook claude", "C");
    EXPECT_THAT(text, HasSubstr(R"({"hooks":{"PermissionRequest":[{"matcher":"*","hooks":[)"
                                R"({"type":"command","command":"C","timeout":86400}]}],)"));
    EXPECT_THAT(text,
                HasSubstr(R"("Stop":[{"hooks":[{"type":"command","command":"C","timeout":30},)"
                          R"({"type":"command","command":"C wait","timeout":86400,)"
                          R"("async":true,"asyncRewake":true}]}],)"));
    EXPECT_EQ(written()["hooks"].members().size(), 10);
    EXPECT_EQ(must(files::status(settings)).permissions, 0600);

    EXPECT_TRUE(agent_hooks_present(settings, program));
    // Connecting again finds its own entries and writes nothing. No backup exists either, as the
    // first connect had no earlier file to keep.
    EXPECT_FALSE(must(connect()));
    EXPECT_TRUE(backups().empty());
}

TEST_F(ClaudeHooksTest, LeavesTheUsersOwnSettingsAsTheyWere) {
    // The settings hold things a rewrite could easily lose: a stray 7 among the hooks, an empty
    // list, and 1.50, which must not turn into 1.5.
    const std::string own =
        R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"lint"}]},7],"Other":[]},)"
        R"("limit":1.50,"model":"m"})";
    scratch.write(settings, own);
    must(connect());
    // The user's two elements keep places 0 and 1, and the new entry is added behind them.
    EXPECT_EQ(written()["hooks"]["PreToolUse"][2]["matcher"].string_or(), "*");

    program.path = "/moved/pelko-hook";
    EXPECT_FALSE(agent_hooks_present(settings, program));
    // Connecting with a new path replaces the old entries instead of adding a second set.
    must(connect());
    EXPECT_THAT(scratch.read(settings), Not(HasSubstr("/opt/")));

    must(disconnect());
    EXPECT_EQ(json::to_text(written()), own);
}

TEST_F(ClaudeHooksTest, BacksUpEveryChangeAndWritesThroughALink) {
    test::TestClock clock(test::TestClock::Pace::Frozen);
    // The clock stands still, so both backups below get the same time and the second needs the
    // suffix -1 to leave the first intact.
    clock.set_wall(from_unix_seconds(0));
    const auto target = scratch.write("dotfiles/claude.json", " \n");
    must(files::set_permissions(target, 0640));
    // The folder must exist before the link can be made in it, and the link's relative target is
    // resolved from there.
    scratch.make_folder("claude");
    must(files::create_link("../dotfiles/claude.json", settings));

    must(connect());
    must(disconnect());

    // The change went to the target: replacing the path itself would have turned the link into a
    // plain file.
    EXPECT_EQ(must(files::link_status(settings)).kind, files::Kind::Link);
    // A file of nothing but whitespace is taken as empty settings, which is why disconnecting
    // leaves an empty object and not the blank text.
    EXPECT_EQ(scratch.read(target), "{}\n");
    EXPECT_EQ(must(files::status(target)).permissions, 0640);
    const auto first = scratch / "backups/claude/19700101T000000.000Z-settings.json";
    EXPECT_EQ(scratch.read(first), " \n");
    EXPECT_EQ(must(files::status(first)).permissions, 0640);
    EXPECT_THAT(scratch.read("backups/claude/19700101T000000.000Z-1-settings.json"),
                HasSubstr("pelko-hook"));
}

TEST_F(ClaudeHooksTest, ChangesNothingThatItCannotReadOrBackUp) {
    // Only the last case gets as far as the backup: the first two are refused when the settings
    // are read.
    scratch.write("backups", "a file where the folder should be");
    const std::pair<std::string, std::string> cases[] = {
        {"{", "is not valid JSON ("},
        {"[]", "is not a JSON object; Pelko left it alone"},
        {"{}", "could not create "},
    };
    for (const auto& [text, error] : cases) {
        scratch.write(settings, text);
        EXPECT_THAT(error_of(connect()), HasSubstr(error));
        EXPECT_EQ(scratch.read(settings), text);
    }
}

// The backups are kept in the data folder: while the core holds it, a folder that took its place
// gets no copy of the user's settings, and the settings stay as they were.
TEST_F(ClaudeHooksTest, BacksUpOnlyIntoTheDataFolderHeld) {
    // The descriptor opened here stays with this folder even after it is renamed, which is how a
    // different folder under the same path can be noticed.
    const Path data = scratch.make_folder("data");
    const WritesThrough writes(
        std::make_shared<HeldFolder>(data, must(files::open(data, O_PATH | O_DIRECTORY))));
    scratch.write(settings, R"({"env":{"TOKEN":"secret"}})");
    must(connect_claude_hooks(settings, program, data / "backups"));
    EXPECT_EQ(files::entries(data / "backups/claude").size(), 1);
    EXPECT_EQ(must(files::status(data / "backups")).permissions, 0700);

    must(files::rename(data, scratch / "gone"));
    scratch.make_folder("data");
    const std::string before = scratch.read(settings);
    // Without a changed path connect would find its entries in place, write nothing and need no
    // backup.
    program.path = "/moved/pelko-hook";
    EXPECT_THAT(error_of(connect_claude_hooks(settings, program, data / "backups")),
                HasSubstr("was removed or replaced"));
    EXPECT_TRUE(files::entries(data).empty());
    EXPECT_EQ(scratch.read(settings), before);
}

TEST(HookCommand, QuotesPathsForTheShell) {
    // Inside single quotes the shell leaves $here alone, and the quote itself becomes '\'', which
    // closes, escapes and reopens. The test -x lets the hook end with success when the program is
    // gone.
    EXPECT_EQ(hook_shell_command({"/My Apps/pelko-hook", "/it's $here"}, AgentKind::Codex),
              "[ -x '/My Apps/pelko-hook' ] || exit 0; "
              R"(PELKO_HOME='/it'\''s $here' exec '/My Apps/pelko-hook' codex)");

    const std::pair<std::string_view, std::string_view> words[] = {
        {"/opt/pelko-1.2_b+c/hook", "/opt/pelko-1.2_b+c/hook"},
        {"", "''"},
        {"/tmp/it's/hook", R"('/tmp/it'\''s/hook')"},
        {"/Café", "'/Café'"},
    };
    for (const auto& [word, quoted] : words) EXPECT_EQ(shell_quote_arg(word), quoted) << word;
}

TEST(HookCommand, NamesTheDataFolderUnlessItIsTheOneThatTheHookFindsItself) {
    // HOME belongs to the whole process, so its value is kept here and put back at the end for the
    // tests that follow.
    const auto before = environment_variable("HOME");
    const auto listed = must(home_folder(std::nullopt));
    ::setenv("HOME", "/home/a", 1);
    EXPECT_EQ(custom_data_dir("/home/a/.pelko"), std::nullopt);
    EXPECT_EQ(custom_data_dir("/data"), Path("/data"));
    // Without HOME the hook finds the data folder from the user database's home.
    ::unsetenv("HOME");
    EXPECT_EQ(custom_data_dir(listed / ".pelko"), std::nullopt);
    // A missing HOME must not be treated as an empty one, which would make /.pelko look like the
    // default folder.
    EXPECT_EQ(custom_data_dir("/.pelko"), Path("/.pelko"));
    if (before) ::setenv("HOME", before->c_str(), 1);
}

}  // namespace
}  // namespace pelko::hook_files
