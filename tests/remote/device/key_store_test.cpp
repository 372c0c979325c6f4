/*
 * Exercises where a device keeps its keys and under what conditions they are made, read and
 * refused. The fixture tests work on a key file in a scratch folder and look at the file's mode,
 * at interrupted writes and at links. The folder test holds the data folder open and swaps what
 * stands at its path, expecting the keys and state there to be out of reach. The last tests cover
 * the strict reading of the key file and how the folder and environment decide between key file
 * and keychain item.
 */
#include "remote/device/key_store.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/resource.h>

#include <csignal>

#include "base/data_file.h"
#include "base/text.h"
#include "remote/device/state_file.h"
#include "tests/support/json_cases.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::device {
namespace {

using platform::SecretName;
using test::error_of;
using test::must;

// Members are set up in the order they are declared, and both the path and the configuration need
// the scratch folder, so it comes first. The relay address has spaces and slashes around it on
// purpose; one test expects them trimmed.
class KeyFileTest : public testing::Test {
protected:
    const test::Scratch scratch;
    const Path file = scratch / "remote/device.json";
    RemoteConfig config = remote_config_for(
        scratch.path(),
        {{"PELKO_KEYSTORE", "file"}, {"PELKO_RELAY_URL", " https://relay.example// "}});
};

TEST_F(KeyFileTest, KeysAreMadeOnceAndKeptPrivate) {
    config.device_name = "Desk \"one\"";
    const auto made = must(create_device_keys(config));
    EXPECT_EQ(must(files::status(file)).permissions & 0777, 0600);
    EXPECT_EQ(must(files::status(config.state_folder)).permissions & 0777, 0700);

    config.device_name = "Renamed";
    // With keys already there, creating returns those keys under the configured name. The new name
    // is only in the result: the file keeps the first one, as the load below shows.
    const auto again = must(create_device_keys(config));
    EXPECT_EQ(public_device_of_keys(again), public_device_of_keys(made));
    EXPECT_EQ(again.name, "Renamed");
    EXPECT_EQ(must(load_device_keys(config.key_store)).name, "Desk \"one\"");

    // A single read bit for the group is enough to have the keys refused.
    must(files::set_permissions(file, 0640));
    EXPECT_EQ(error_of(create_device_keys(config)),
              file.string() + " is readable by others (mode 640): refusing to use it");

    must(delete_device_keys(config));
    // Deleting again, with nothing left to delete, also succeeds.
    must(delete_device_keys(config));
    EXPECT_EQ(error_of(load_device_keys(config.key_store)),
              fmt::format("no device in {}: run init or join first", config.state_folder));
}

TEST_F(KeyFileTest, WithoutARelayNothingIsTouched) {
    EXPECT_EQ(must(require_relay_url(config)), "https://relay.example");
    config.relay_url.clear();
    EXPECT_THAT(error_of(create_device_keys(config)), testing::StartsWith("No relay is set."));
    // The relay is checked before anything is written, so not even the folder appears.
    EXPECT_FALSE(files::exists(config.state_folder));
}

TEST_F(KeyFileTest, AHalfWrittenFileDoesNotBlockTheNextStart) {
    rlimit usual;
    getrlimit(RLIMIT_FSIZE, &usual);
    // Files can now grow to 20 bytes, too few for the keys. Only the soft limit is lowered, since
    // an ordinary process could not raise the hard one again.
    const rlimit tiny{20, usual.rlim_max};
    // Going over the limit sends this signal, which ends the process by default; ignored, it lets
    // the write fail with an error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &tiny);
    const bool made = create_device_keys(config).has_value();
    // The limit holds for the whole process, so it is lifted before any expectation can print.
    setrlimit(RLIMIT_FSIZE, &usual);

    EXPECT_FALSE(made);
    EXPECT_EQ(error_of(create_device_keys(config)), "(no error)");
}

TEST_F(KeyFileTest, KeysAreNeverWrittenThroughALink) {
    scratch.make_folder("remote");
    must(files::create_link(scratch / "elsewhere", file));
    // The link's target does not exist, yet the link itself counts as a device in place. Following
    // it would create the keys elsewhere.
    EXPECT_EQ(error_of(create_device_keys(config)),
              config.state_folder.string() + " already has a device");
    EXPECT_FALSE(files::exists(scratch / "elsewhere"));
}

// While the core holds the data folder that it checked, the device's folder, keys and state are
// reached only through it: not through a link in it, and not in a folder that took its place.
TEST(DeviceFolder, IsReachedOnlyThroughTheDataFolderHeld) {
    const test::Scratch scratch;
    const Path data = scratch.make_folder("data");
    // The descriptor stands for the folder itself and not for its path, so it still refers to the
    // same folder after the renames below. The object has to live to the end of the test.
    const WritesThrough writes(std::make_shared<HeldFolder>(
        data, must(files::open(data, O_PATH | O_DIRECTORY | O_CLOEXEC))));
    const RemoteConfig config = remote_config_for(
        data, {{"PELKO_KEYSTORE", "file"}, {"PELKO_RELAY_URL", "https://relay.example"}});
    const Path remote = config.state_folder;
    must(create_device_keys(config));
    must(update_state(remote, [](State& state) { state.account_id = "mine"; }));
    EXPECT_EQ(must(require_account_id(remote)), "mine");

    // A link in the folder's place leads nowhere, also where what it leads to looks the same.
    must(files::rename(remote, scratch / "elsewhere"));
    must(files::create_link(scratch / "elsewhere", remote));
    EXPECT_FALSE(load_device_keys(config.key_store));
    EXPECT_FALSE(require_account_id(remote));
    EXPECT_FALSE(prepare_remote_folder(remote));
    // This removes the link and not the folder behind it. With the real folder back in place
    // everything works again, so the refusals left no lasting mark.
    must(files::remove(remote));
    must(files::rename(scratch / "elsewhere", remote));
    EXPECT_EQ(must(require_account_id(remote)), "mine");

    // Another folder in the data folder's place, empty or with a device of its own.
    must(files::rename(data, scratch / "gone"));
    scratch.make_folder("data");
    EXPECT_FALSE(prepare_remote_folder(remote));
    EXPECT_FALSE(files::exists(remote));
    scratch.make_folder("data/remote");
    // The copied keys are valid and have mode 0600, so the refusals below can come only from the
    // folder they are in.
    must(files::set_permissions(
        scratch.write("data/remote/device.json", scratch.read("gone/remote/device.json")), 0600));
    scratch.write("data/remote/state.json", R"({"accountId":"theirs"})");
    EXPECT_FALSE(device_keys_exist(config.key_store));
    EXPECT_FALSE(load_device_keys(config.key_store));
    EXPECT_FALSE(require_account_id(remote));
    // Even the attempt to read must not leave a lock file in the other folder.
    EXPECT_FALSE(files::exists(remote / "state.lock"));
}

TEST(DeviceFile, IsReadStrictlyWhereItMatters) {
    // 43 characters of 6 bits are 258, just enough for the 256 bits of a key.
    const std::string key(43, 'A');
    const std::string valid = fmt::format(
        "{{'v':1,'name':'n','signSecret':'{0}','boxSecret':'{0}','createdAt':'t'}}", key);
    // Each case replaces one piece of the valid text. A higher number in 'v' with an unknown
    // member is still read, while a negative or repeated one is not. The first key loses a
    // character and so has the wrong length; the second, found by the member that follows it,
    // gains padding.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"'v':1", "'v':7,'newer':[]", "(no error)"},
        {"'v':1", "'v':-1", "device keys are not valid"},
        {"'v':1", "'v':1,'v':1", "device keys are not valid"},
        {"'v':1", "'v':1,'kind':'watch'", "device keys are not valid"},
        {"'signSecret':'A", "'signSecret':'", "bad signing key"},
        {"A','createdAt'", "A=','createdAt'", "bad box key"},
    };
    for (const auto& [from, to, error] : cases) {
        EXPECT_EQ(error_of(read_device_file(test::json_text(text::replace_all(valid, from, to)))),
                  error)
            << to;
    }
}

TEST(RemoteConfig, OnlyTheUsualDataFolderGetsTheUsualKeys) {
    const test::Scratch scratch;
    // Resolved first, so that the comparison does not depend on links in the scratch folder's own
    // path.
    const Path home = paths::real_path(scratch.path()).value();
    must(files::create_link(scratch.make_folder(".pelko/inner"), home / "link"));
    const auto item_for = [&](const Path& folder, Environment environment = {}) {
        environment["HOME"] = home;
        // std::get throws if the configuration chose a key file, so each call also checks that it
        // did not.
        return std::get<SecretName>(remote_config_for(home / folder, environment).key_store);
    };

    const SecretName usual = item_for(".pelko");
    EXPECT_EQ(usual.account, "device");
    // The link leads to a folder inside .pelko, so links are resolved and folders below the usual
    // one share its item.
    EXPECT_EQ(item_for("link"), usual);
    // The file setting is not recognised in capitals, and a blank service name counts as not set.
    EXPECT_EQ(item_for(".pelko", {{"PELKO_KEYSTORE", "FILE"}, {"PELKO_KEYCHAIN_SERVICE", " "}}),
              usual);
    EXPECT_EQ(item_for("other", {{"PELKO_KEYCHAIN_SERVICE", " mine"}}),
              (SecretName{" mine", "device"}));
    // Sharing the first letters with .pelko is not being inside it: such a folder gets another
    // service, and an account name that differs from folder to folder.
    EXPECT_EQ(item_for(".pelko2").service, usual.service + ".test");
    EXPECT_NE(item_for(".pelko2").account, item_for("other").account);
}

TEST(RemoteConfig, KeysThatAreInAFileStayThere) {
    const test::Scratch scratch;
    const Environment environment = {{"HOME", scratch.path()}};
    const auto store = [&] { return remote_config_for(scratch / ".pelko", environment).key_store; };
    ASSERT_TRUE(std::holds_alternative<SecretName>(store()));

    // The file's presence decides, not its content, which holds no keys here. The lambda builds
    // the configuration anew, so the second call sees it.
    scratch.write(".pelko/remote/device.json", "{}");
    EXPECT_EQ(store(), KeyStore(KeyFile{scratch / ".pelko/remote"}));
}

TEST(RemoteConfig, RelayAddressesAreComparedWithoutTheirTrimmings) {
    EXPECT_TRUE(same_relay_url("https://a.example/", " https://a.example"));
    EXPECT_FALSE(same_relay_url("https://a.example", "https://A.example"));
    // Having no relay on either side does not count as having the same one.
    EXPECT_FALSE(same_relay_url("", std::nullopt));
}

}  // namespace
}  // namespace pelko::device
