#include <gmock/gmock.h>

#include <latch>
#include <thread>

#include "base/files.h"
#include "core/setup/settings.h"
#include "remote/account/account.h"
#include "tests/support/core/test_core.h"
#include "tests/support/results.h"

namespace pelko::account {
namespace {

using test::must;

Settings saved_settings(const CoreConfig& config) {
    return must(json::from_text<Settings>(must(files::read(config.settings_file()))));
}

// Switching remote access once copied the settings and wrote the copy back whole, which undid a
// setting that the window changed at the same moment.
TEST(RemoteSetting, SwitchesThatSettingAloneAndIsOnDiskWhenItReturns) {
    test::TestCore test;
    constexpr int runs = 300;
    for (int run = 0; run < runs; ++run) {
        const bool on = run % 2 == 0;
        const Settings copy = test.lock()->store.settings;
        Settings changed = copy;
        changed.edge_tab = !copy.edge_tab;

        std::latch start(2);
        std::thread window([&] {
            start.arrive_and_wait();
            must(setup::core_set_settings(test, changed, copy));
        });
        start.arrive_and_wait();
        store_remote_setting(test, on);
        ASSERT_EQ(saved_settings(test.config).remote_enabled, on) << "run " << run;
        window.join();

        const Settings settings = test.lock()->store.settings;
        ASSERT_EQ(settings.remote_enabled, on) << "run " << run;
        ASSERT_EQ(settings.edge_tab, changed.edge_tab) << "run " << run;
    }
}

}  // namespace
}  // namespace pelko::account
