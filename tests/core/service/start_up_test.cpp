#include <gmock/gmock.h>

#include "base/local_socket.h"
#include "core/service/account_lock.h"
#include "tests/support/core/test_core.h"
#include "tests/support/results.h"

namespace pelko::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

class StartUp : public testing::Test {
protected:
    std::vector<std::string> data_files() const {
        std::vector<std::string> names;
        for (const auto& entry : files::entries(test.config.data_home)) names.push_back(entry.name);
        return names;
    }

    std::string refusal() const {
        auto lock = service::account_lock(test.config.data_home);
        if (!lock) return lock.error().message;
        return error_of(service::core_start_app(test.config, *std::move(lock)));
    }

    TestCore test;
};

TEST_F(StartUp, TheFolderAndTheSocketAreTheUsersAloneAndTheSocketGoesWithTheCore) {
    test.home.write(".pelko/pelko.sock", "left over");
    test.start();
    EXPECT_EQ(must(files::status(test.config.data_home)).permissions, 0700);
    EXPECT_EQ(must(files::status(test.config.socket_path())).permissions, 0600);
    EXPECT_TRUE(connect_local(test.config.socket_path()));

    test.stop();
    EXPECT_THAT(data_files(), ElementsAre(".media-salt.lock", "core.lock", "media-salt",
                                          "routines.json", "settings.json", "state.json"));
}

TEST_F(StartUp, ASecondCoreIsRefusedUntilTheFirstHasGone) {
    test.start();
    EXPECT_EQ(refusal(),
              "Another Pelko process is using this account. Quit the desktop app or stop the "
              "background host first.");
    EXPECT_TRUE(connect_local(test.config.socket_path()));
    test.stop();
    EXPECT_TRUE(service::account_lock(test.config.data_home));
}

TEST_F(StartUp, ASocketThatAnswersIsLeftAloneAndNothingIsWritten) {
    test.home.make_folder(".pelko");
    const auto other = must(LocalListener::bind(test.config.socket_path()));
    EXPECT_EQ(refusal(),
              "another Pelko is already listening on " + test.config.socket_path().string());
    EXPECT_THAT(data_files(),
                ElementsAre(".media-salt.lock", "core.lock", "media-salt", "pelko.sock"));
}

TEST_F(StartUp, TheLockIsNotTakenThroughALink) {
    must(
        files::create_link(test.home / "elsewhere", test.home.make_folder(".pelko") / "core.lock"));
    EXPECT_THAT(refusal(), StartsWith("Cannot open Pelko lock: "));
}

TEST_F(StartUp, AnUnreadableFileIsCopiedAsideAndCostsNoOtherFile) {
    test.home.write(".pelko/settings.json", R"({"launchAtLogin":false,"edgeTab":false})");
    test.home.write(".pelko/routines.json", "{}");
    test.home.write(".pelko/state.json", R"({"deck":[],"skipped":[]})");
    test.home.write(".pelko/codex-threads.json", R"({"chat":"thread"})");

    testing::internal::CaptureStderr();
    test.core();
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("state.json is unreadable (missing field `answeredToday`"));
    EXPECT_FALSE(test.lock()->store.settings.edge_tab);
    EXPECT_EQ(test.lock()->owned.codex_thread_ids.at("chat"), "thread");
    EXPECT_TRUE(test.lock()->store.deck.empty());
    EXPECT_THAT(data_files(), testing::IsSupersetOf({StartsWith("routines.json.unreadable-"),
                                                     StartsWith("state.json.unreadable-")}));
}

TEST_F(StartUp, AFileThatCannotBeCopiedAsideIsNeverReplacedAndTheUserIsTold) {
    const Path inside = test.home.write(".pelko/state.json/kept", "");
    const Card notice = test.start().lock()->store.deck.at(0);
    EXPECT_EQ(notice.title, "Pelko can't save its settings");
    EXPECT_EQ(notice.body, "Pelko could not read or back up " + test.config.state_file().string() +
                               ", so changes are not being saved right now. Fix the file and "
                               "restart Pelko to sort it out.");
    test.stop();
    EXPECT_TRUE(files::exists(inside));
}

}  // namespace
}  // namespace pelko::test
