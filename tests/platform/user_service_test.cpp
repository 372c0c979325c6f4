/*
 * Compares a whole generated systemd unit with its expected text, and the folder that user units
 * belong in with the one the environment asks for.
 */
#include "platform/user_service.h"

#include <gmock/gmock.h>

namespace pelko::platform {
namespace {

TEST(UserService, QuotesWhatTheManagerWouldReadOtherwise) {
    // The newline in the description becomes a space. In program, arguments and environment %
    // turns into %% and quotes and backslashes get a backslash; $ becomes $$ in the command line.
    const UserService service{.name = "pelko-host",
                              .description = "Two\nlines",
                              .program = "/opt/my apps/pelko",
                              .arguments = {"--host-cli", R"(say "100%" \ $HOME)"},
                              .environment = {{"PELKO_HOME", "/home/me/50% off"}}};
    EXPECT_EQ(user_service_text(service),
              "[Unit]\nDescription=Two lines\n\n[Service]\nType=simple\n"
              R"(ExecStart="/opt/my apps/pelko" "--host-cli" "say \"100%%\" \\ $$HOME")"
              "\nRestart=on-failure\nRestartSec=5\n"
              R"(Environment="PELKO_HOME=/home/me/50%% off")"
              "\n\n[Install]\nWantedBy=default.target\n");
}

TEST(UserService, LivesWhereTheEnvironmentSays) {
    EXPECT_EQ(user_service_folder("/home/me", {}), Path("/home/me/.config/systemd/user"));
    EXPECT_EQ(user_service_folder("/home/me", {{"XDG_CONFIG_HOME", "/etc/me"}}),
              Path("/etc/me/systemd/user"));
    // A relative XDG_CONFIG_HOME is ignored, so the folder falls back to .config under the home.
    EXPECT_EQ(user_service_folder("/home/me", {{"XDG_CONFIG_HOME", "relative"}}),
              Path("/home/me/.config/systemd/user"));
}

}  // namespace
}  // namespace pelko::platform
