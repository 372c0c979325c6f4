/*
 * Starts a bridge over an inbox with fresh, partial and old files and waits until the leftovers
 * are gone.
 */
#include <gmock/gmock.h>

#include "core/media/inbox/inbox.h"
#include "remote/bridge/bridge.h"
#include "tests/support/core/test_core.h"
#include "tests/support/eventually.h"

namespace pelko::bridge {
namespace {

Path aged(const Path& file, int days) {
    namespace fs = std::filesystem;
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::days(days));
    return file;
}

TEST(BridgeStart, TidiesTheInboxEvenWithRemoteAccessOff) {
    test::TestCore test;
    const Path inbox = inbox::inbox_in(test.config.data_home);
    const Path fresh = test.home.write(inbox / "chat/fresh.png", "x");
    // Just written, so it can only go because of its name, not its age.
    const Path partial = test.home.write(inbox / "chat/.part-up-1", "x");
    const Path old = aged(test.home.write(inbox / "other/old.png", "x"), 8);

    Bridge bridge(test.core(), device::remote_config_for(test.config.data_home));
    bridge.start();
    // Polled because the tidying need not be done when start returns. The folder emptied by it
    // goes too.
    EXPECT_TRUE(test::eventually([&] {
        return !files::exists(partial) && !files::exists(old) && !files::exists(inbox / "other");
    }));
    EXPECT_TRUE(files::exists(fresh));
}

}  // namespace
}  // namespace pelko::bridge
