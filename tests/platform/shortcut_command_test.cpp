#include <gio/gio.h>
#include <gmock/gmock.h>

#include "base/files.h"
#include "base/process.h"
#include "platform/desktop_services.h"
#include "tests/support/eventually.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::platform {
namespace {

/// The command that a desktop binds to the shortcut reaches the program wherever it lies, whether a
/// shell runs it (as sway's configuration does) or a desktop's launcher (as GNOME's shortcuts do).
TEST(ShortcutCommand, ReachesAProgramWhosePathHasSpacesQuotesAndPercentSigns) {
    const test::Scratch scratch;
    const Path said = scratch / "said";
    for (const std::string folder : {"bin", "it's \"100%f\" $HOME `x`", "a\\b %% %u"}) {
        const Path program =
            scratch.write_script(Path(folder) / "pelko", fmt::format("echo \"$@\" >>'{}'", said));
        const std::string command = shortcut_command(program.native());

        test::must(run_program({.program = "/bin/sh", .arguments = {"-c", command}}));
        EXPECT_EQ(scratch.read("said"), "--popout\n") << command;

        g_autoptr(GError) error = nullptr;
        g_autoptr(GAppInfo) launcher = g_app_info_create_from_commandline(
            launcher_command(command).c_str(), nullptr, G_APP_INFO_CREATE_NONE, &error);
        ASSERT_TRUE(launcher && g_app_info_launch(launcher, nullptr, nullptr, &error))
            << (error ? error->message : "");
        EXPECT_TRUE(test::eventually([&] { return scratch.read("said").size() > 9; }));
        EXPECT_EQ(scratch.read("said"), "--popout\n--popout\n") << command;
        test::must(files::remove(said));
    }
}

}  // namespace
}  // namespace pelko::platform
