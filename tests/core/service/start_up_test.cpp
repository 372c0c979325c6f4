#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include "base/local_socket.h"
#include "base/utility.h"
#include "core/service/account_lock.h"
#include "core/service/open_core.h"
#include "core/service/socket_server.h"
#include "core/service/user_groups.h"
#include "tests/support/core/test_core.h"
#include "tests/support/results.h"
#include "tests/support/throwaway_accounts.h"

namespace pelko::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

/// Another user's process that makes the same change over and over, as fast as it can, until this
/// is dropped. The child makes plain system calls alone, as fits a fork of a process with threads.
class OthersChange {
public:
    template <class Change>
    OthersChange(const ThrowawayAccounts& accounts, Change change) {
        const uid_t user = accounts.user;
        const gid_t group = accounts.users_group;
        child_ = fork();
        if (child_ != 0) return;
        if (setgroups(0, nullptr) != 0 || setresgid(group, group, group) != 0 ||
            setresuid(user, user, user) != 0) {
            _exit(1);
        }
        while (true) change();
    }
    OthersChange(const OthersChange&) = delete;
    ~OthersChange() {
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }

private:
    pid_t child_ = -1;
};

/// Puts a link to `target` at `place` (or a folder, where `target` is empty) and takes it away.
OthersChange flickering_link(const ThrowawayAccounts& accounts, const Path& target,
                             const Path& place) {
    const char* to = target.c_str();
    const char* at = place.c_str();
    if (target.empty()) {
        return OthersChange(accounts, [at] {
            (void)mkdir(at, 0777);
            (void)rmdir(at);
        });
    }
    return OthersChange(accounts, [to, at] {
        (void)symlink(to, at);
        (void)unlink(at);
    });
}

/// How long starts go on racing another user's change for an outcome not yet seen: a busy machine
/// may leave the other user's process waiting for a processor through many starts.
constexpr auto race_limit = std::chrono::minutes(1);

/// Makes starts that race another user's change, at least `at_least` of them to meet each moment
/// at which the change may come, and more until `seen_all` holds or the race limit is reached.
/// Stops at the first fatal failure of a start.
template <class Start, class SeenAll>
void race_starts(int at_least, const Start& start, const SeenAll& seen_all) {
    const auto give_up = std::chrono::steady_clock::now() + race_limit;
    for (int count = 0;
         count < at_least || (!seen_all() && std::chrono::steady_clock::now() < give_up); ++count) {
        start();
        if (testing::Test::HasFatalFailure()) return;
    }
}

class StartUp : public testing::Test {
protected:
    std::vector<std::string> data_files() const {
        std::vector<std::string> names;
        for (const auto& entry : files::entries(test.config.data_home)) names.push_back(entry.name);
        return names;
    }

    /// The copies of the state file that were set aside.
    std::vector<Path> state_copies() const {
        std::vector<Path> copies;
        for (const auto& name : data_files()) {
            if (name.starts_with("state.json.unreadable-"))
                copies.push_back(test.config.data_home / name);
        }
        return copies;
    }

    /// Pelko, started on this state file, copies it aside whole and says why on its one card.
    void expect_set_aside(const std::string& state, const std::string& because) {
        test.home.write(".pelko/state.json", state);
        const auto deck = test.start().lock()->store.deck;
        test.stop();
        const std::vector<Path> copies = state_copies();
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(test.home.read(copies[0]), state);
        ASSERT_EQ(deck.size(), 1u);
        EXPECT_EQ(deck[0].title, "Your saved deck is too large to open");
        EXPECT_EQ(deck[0].body, test.config.state_file().string() +
                                    " could not be opened, because " + because +
                                    ", so Pelko started without the cards it saved. A "
                                    "copy of the file is at " +
                                    copies[0].string() + ".");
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

// Wherever the stop comes, the start ends there: what it had begun is ended in order, its socket
// goes, and the deck on disk is whole for the next start.
TEST_F(StartUp, AStartAskedToStopEndsWhereItIsAndLosesNothing) {
    std::vector<std::string> ids;
    test.start();
    for (int card = 0; card < 5; ++card) {
        ids.push_back(fmt::format("card-{}", card));
        auto state = test.lock();
        state->store.deck.push_back(sample_card(ids.back()));
        publish_core_change(test, state);
    }
    write_persist_queue(test);
    test.stop();
    const auto deck_on_disk = [&] {
        std::vector<std::string> found;
        for (const auto& card : test.saved_state().deck) found.push_back(card.id);
        return found;
    };
    ASSERT_EQ(deck_on_disk(), ids);

    int stopped = 0;
    for (int checks_passed = 0;; ++checks_passed) {
        SCOPED_TRACE(checks_passed);
        int asked = 0;
        const StopAsked stop_asked = [&] { return asked++ >= checks_passed; };
        auto started = service::core_start_app(
            test.config, must(service::account_lock(test.config.data_home)), stop_asked);
        if (started) break;
        ++stopped;
        EXPECT_EQ(started.error().message, service::start_stopped_text);
        EXPECT_FALSE(files::exists(test.config.socket_path()));
        EXPECT_EQ(deck_on_disk(), ids);
    }
    // Before the files are read, after each, as it catches up, before it listens.
    EXPECT_GE(stopped, 5);
}

TEST_F(StartUp, ASocketThatAnswersIsLeftAloneAndNothingIsWritten) {
    test.home.make_folder(".pelko");
    const auto other = must(LocalListener::bind(test.config.socket_path()));
    EXPECT_EQ(refusal(),
              "another Pelko is already listening on " + test.config.socket_path().string());
    EXPECT_THAT(data_files(),
                ElementsAre(".media-salt.lock", "core.lock", "media-salt", "pelko.sock"));
}

// Hooks take whatever answers on the socket in the data folder as this Pelko's answer, and the
// state there as its own. The umask may have made the user's own folders writable for the group.
TEST_F(StartUp, ADataFolderOfTheUsersOwnIsNarrowedToTheUserAlone) {
    const auto mode_of = [](const Path& path) { return must(files::status(path)).permissions; };
    const Path shared = test.home.make_folder("shared");
    must(files::set_permissions(shared, 01777));
    const Path grouped = test.home.make_folder("shared/grouped");
    must(files::set_permissions(grouped, 0775));
    const Path data = test.home.make_folder("shared/grouped/pelko");
    must(files::set_permissions(data, 0777));
    // Through a link of the user's own, which no other user may replace in the sticky folder.
    must(files::create_link("grouped/./pelko", shared / "link"));
    test.config.data_home = shared / "link";

    test.start();
    EXPECT_EQ(mode_of(data), 0700);
    EXPECT_EQ(mode_of(grouped), 0775);
}

TEST_F(StartUp, ADataFolderThatAnotherUserCanChangeIsRefused) {
    // By default to a user whom this computer may not even know.
    const auto give_away = [](const Path& path, uid_t to = 4321) {
        ASSERT_EQ(lchown(path.c_str(), to, -1), 0);
    };
    const Path open = test.home / "open";
    const Path theirs = test.home / "theirs";
    const auto in_a_folder_of = [](const Path& folder, std::string_view which) {
        return fmt::format(
            "Pelko's data folder {} lies in {}, which {}. Use a folder that only "
            "you and the system can change.",
            folder / "pelko", folder, which);
    };
    const auto entry_of_another = [&](std::string_view name) {
        return fmt::format(
            "{} in Pelko's data folder belongs to another user. Remove it, or use "
            "a folder of your own.",
            theirs / "pelko" / name);
    };
    struct Case {
        std::string_view name;
        Path folder;
        std::function<void(const Path& data)> make;
        std::string refusal;
        bool needs_another_user = true;
        Path data = "pelko";
    };
    const Case cases[] = {
        {"in a folder that every user can write to", open,
         [&](const Path& data) {
             must(files::set_permissions(test.home.make_folder(open), 0777));
             test.home.make_folder(data);
         },
         in_a_folder_of(open, "every user can write to"), false},
        {"made by another user in a shared folder", theirs,
         [&](const Path& data) {
             must(files::set_permissions(test.home.make_folder(theirs), 01777));
             must(files::set_permissions(test.home.make_folder(data), 0777));
             give_away(data);
         },
         fmt::format("Pelko's data folder {} belongs to another user. Use a folder of your own.",
                     theirs / "pelko")},
        {"in another user's shared folder", theirs,
         [&](const Path& data) {
             must(files::set_permissions(test.home.make_folder(theirs), 01777));
             give_away(theirs);
             test.home.make_folder(data);
         },
         in_a_folder_of(theirs, "belongs to another user")},
        // Where every user is mapped, as outside a container, the kernel's overflow id is a user
        // like any other: the services that run as "nobody" share it.
        {"in a folder of the user nobody", theirs,
         [&](const Path& data) {
             test.home.make_folder(data);
             give_away(theirs, 65534);
         },
         in_a_folder_of(theirs, "belongs to another user")},
        // The folder at the end is the user's, but whoever owns the link can point it elsewhere.
        {"through another user's link", theirs,
         [&](const Path&) {
             must(files::set_permissions(test.home.make_folder(theirs), 01777));
             test.home.make_folder("mine/pelko");
             must(files::create_link(test.home / "mine", theirs / "link"));
             give_away(theirs / "link");
         },
         fmt::format("Pelko's data folder {} is reached through {}, a link that belongs to another "
                     "user. Use a folder that only you and the system can change.",
                     theirs / "link/pelko", theirs / "link"),
         true, "link/pelko"},
        {"with another user's socket", theirs,
         [&](const Path& data) {
             must(LocalListener::bind(test.home.make_folder(data) / "pelko.sock"));
             give_away(data / "pelko.sock");
         },
         entry_of_another("pelko.sock")},
        // Narrowing the folder shuts them out, but not what they left while it was open.
        {"with another user's settings, left while it was open", theirs,
         [&](const Path& data) {
             must(files::set_permissions(test.home.make_folder(data), 0777));
             give_away(test.home.write(data / "host-config.json", "{}"));
         },
         entry_of_another("host-config.json")},
        {"with another user's lock", theirs,
         [&](const Path& data) { give_away(test.home.write(data / "core.lock", "")); },
         entry_of_another("core.lock")},
    };
    for (const auto& [name, folder, make, expected, needs_another_user, data] : cases) {
        if (needs_another_user && geteuid() != 0) continue;
        SCOPED_TRACE(name);
        must(files::remove_tree(folder));
        test.config.data_home = folder / data;
        make(test.config.data_home);
        const auto kept = files::entries(test.config.data_home).size();
        EXPECT_EQ(refusal(), expected);
        EXPECT_EQ(error_of(service::claim_socket(test.config.socket_path())), expected);
        EXPECT_EQ(files::entries(test.config.data_home).size(), kept);
    }
}

// Another member of a group that can write to a folder on the way could put a folder of theirs in
// the data folder's place, or a link to one, at any time after the check. The umask of a user with
// a group of their own lets that group write to every folder, which is as safe as their own.
TEST_F(StartUp, AWayThatAnotherMemberOfItsGroupCanChangeIsRefusedBeforeAnythingIsMade) {
    const auto missing = ThrowawayAccounts::missing();
    if (missing) GTEST_SKIP() << *missing;
    const auto accounts = must(ThrowawayAccounts::create());
    const Path folder = test.home / "grouped";
    const auto group_writers = [](gid_t group) {
        return fmt::format("other members of its group {} can write to", getgrgid(group)->gr_name);
    };
    struct Case {
        std::string_view name;
        gid_t group;
        mode_t permissions;
        std::optional<std::string> refused_for;
        bool listed = false;
    };
    const Case cases[] = {
        {"a group that names another user", accounts.shared_group, 0775,
         group_writers(accounts.shared_group)},
        {"another user's own group", accounts.users_group, 0775,
         group_writers(accounts.users_group)},
        {"a group that nobody is in", accounts.empty_group, 0775,
         fmt::format("its group {} can write to, and you are not in that group",
                     getgrgid(accounts.empty_group)->gr_name)},
        {"a group of the user's alone", getegid(), 0775, std::nullopt},
        {"an access list that names another user", getegid(), 0755,
         "users that its access list names can write to", true},
        {"a sticky folder", accounts.shared_group, 01775, std::nullopt},
        {"a folder that the group may only read", accounts.shared_group, 0755, std::nullopt},
    };
    for (const auto& [name, group, permissions, refused_for, listed] : cases) {
        SCOPED_TRACE(name);
        must(files::remove_tree(folder));
        test.home.make_folder(folder);
        ASSERT_EQ(chown(folder.c_str(), -1, group), 0);
        must(files::set_permissions(folder, permissions));
        if (listed) must(let_user_write(folder, accounts.user));
        test.config.data_home = folder / "pelko";
        if (!refused_for) {
            EXPECT_TRUE(service::account_lock(test.config.data_home));
            EXPECT_EQ(must(files::status(test.config.data_home)).permissions, 0700);
            continue;
        }
        const auto expected = fmt::format(
            "Pelko's data folder {} lies in {}, which {}. Use a folder that only you and the "
            "system can change.",
            test.config.data_home, folder, *refused_for);
        EXPECT_EQ(refusal(), expected);
        EXPECT_EQ(error_of(service::claim_socket(test.config.socket_path())), expected);
        EXPECT_FALSE(files::exists(test.config.data_home));
    }
}

// In a sticky folder, another user may put a link where a folder on the way is still missing, and
// take it away again before anyone looks twice.
TEST_F(StartUp, AMissingFolderIsNeverMadeAtTheEndOfALinkThatAnotherUserFlickersOnTheWay) {
    const auto missing = ThrowawayAccounts::missing();
    if (missing) GTEST_SKIP() << *missing;
    const auto accounts = must(ThrowawayAccounts::create());
    const Path shared = make_shared_sticky_folder(test.home.path());
    const Path theirs = test.home.make_folder("shared/theirs");
    ASSERT_EQ(chown(theirs.c_str(), accounts.user, accounts.users_group), 0);
    must(files::set_permissions(theirs, 0777));
    const Path on_the_way = shared / "on the way";
    test.config.data_home = on_the_way / "pelko";

    const auto flickering = flickering_link(accounts, theirs, on_the_way);
    int made = 0;
    int starts = 0;
    race_starts(
        150,
        [&] {
            made += bool(service::account_lock(test.config.data_home));
            ++starts;
            ASSERT_TRUE(files::entries(theirs).empty()) << "after " << starts << " starts";
            // Ours, once made: the other user cannot take it away in the sticky folder.
            if (const auto entry = files::link_status(on_the_way);
                entry && entry->kind == files::Kind::Folder) {
                must(files::remove_tree(on_the_way));
            }
        },
        [&] { return made > 0; });
    // The race is lost sometimes and won sometimes; either way the folder is the user's.
    EXPECT_GT(made, 0);
}

// What another user takes away between Pelko's look and its opening is named, and whose it was.
TEST_F(StartUp, AFolderOnTheWayThatAnotherUserTakesAwayWhilePelkoLooksIsNamedAsChanged) {
    const auto missing = ThrowawayAccounts::missing();
    if (missing) GTEST_SKIP() << *missing;
    const auto accounts = must(ThrowawayAccounts::create());
    const Path shared = make_shared_sticky_folder(test.home.path());
    const Path on_the_way = shared / "on the way";
    test.config.data_home = on_the_way / "pelko";
    const std::string changed = fmt::format(
        "Pelko's data folder {} changed while Pelko checked the way to it: {}, a folder of the "
        "user {}, was ",
        test.config.data_home, on_the_way, service::user_name(accounts.user));
    const std::string theirs = fmt::format(
        "Pelko's data folder {} lies in {}, which belongs to another user. Use a folder that only "
        "you and the system can change.",
        test.config.data_home, on_the_way);

    const auto flickering = flickering_link(accounts, {}, on_the_way);
    // The race is won by either side, in no order: so many starts see it lost at least once.
    std::set<std::string> seen;
    const auto start = [&] {
        const auto lock = service::account_lock(test.config.data_home);
        if (lock) {
            must(files::remove_tree(on_the_way));
            return;
        }
        const auto& refusal = lock.error().message;
        ASSERT_TRUE(refusal == theirs || refusal.starts_with(changed)) << refusal;
        seen.insert(refusal == theirs ? "theirs" : "changed");
    };
    race_starts(1, start, [&] { return seen.contains("changed"); });
    EXPECT_TRUE(seen.contains("changed"));
}

// Swapped with a file of theirs and back, a folder on the way may look untouched at a second look;
// whatever Pelko met in its place, the refusal names the change, or the other user's entry.
TEST_F(StartUp, AFolderOnTheWayThatAnotherUserSwapsBackAndForthIsNamedInEveryRefusal) {
    const auto missing = ThrowawayAccounts::missing();
    if (missing) GTEST_SKIP() << *missing;
    const auto accounts = must(ThrowawayAccounts::create());
    make_shared_sticky_folder(test.home.path());
    const Path on_the_way = test.home.make_folder("shared/on the way");
    const Path other = test.home.write("shared/other", "");
    for (const Path& theirs : {on_the_way, other}) {
        ASSERT_EQ(chown(theirs.c_str(), accounts.user, accounts.users_group), 0);
    }
    test.config.data_home = on_the_way / "pelko";
    const std::string ours = fmt::format("Pelko's data folder {} ", test.config.data_home);
    const auto of_theirs = fmt::format("of the user {}", service::user_name(accounts.user));
    const std::string changed =
        fmt::format("{}changed while Pelko checked the way to it: {}, a ", ours, on_the_way);
    const std::string lies_in =
        fmt::format("{}lies in {}, which belongs to another user.", ours, on_the_way);
    const std::string in_the_way = fmt::format(
        "{}cannot be reached: {} is a file {}, not a folder.", ours, on_the_way, of_theirs);

    const char* at = on_the_way.c_str();
    const char* to = other.c_str();
    const OthersChange swapping(
        accounts, [at, to] { (void)renameat2(AT_FDCWD, at, AT_FDCWD, to, RENAME_EXCHANGE); });
    // Enough starts to meet each of the moments at which the swap may come.
    bool seen_changed = false;
    const auto start = [&] {
        const auto lock = service::account_lock(test.config.data_home);
        ASSERT_FALSE(lock) << "the other user's folder was taken";
        const auto& refusal = lock.error().message;
        if (refusal.starts_with(changed)) {
            seen_changed = true;
            EXPECT_THAT(refusal, HasSubstr(of_theirs));
        } else {
            ASSERT_THAT(refusal, testing::AnyOf(StartsWith(lies_in), StartsWith(in_the_way)));
        }
    };
    race_starts(1000, start, [&] { return seen_changed; });
    EXPECT_TRUE(seen_changed);
}

TEST_F(StartUp, NothingIsMadeOnAWayThatEveryUserCanChange) {
    const Path open = test.home.make_folder("open");
    must(files::set_permissions(open, 0777));
    test.config.data_home = open / "more/pelko";
    EXPECT_THAT(refusal(), StartsWith("Pelko's data folder " + test.config.data_home.string() +
                                      " lies in " + open.string() + ", which every user"));
    EXPECT_TRUE(files::entries(open).empty());
}

TEST_F(StartUp, AFolderOnTheWayThatCannotBeMadeIsNamed) {
    // The system's own folders take no folders of ours, whoever Pelko runs as.
    test.config.data_home = "/proc/pelko-missing/inner/.pelko";
    EXPECT_THAT(refusal(), StartsWith("Cannot create /proc/pelko-missing: "));
}

TEST_F(StartUp, PelkosFilesAreTheUsersAloneWhateverTheUmask) {
    {
        const mode_t before = umask(0);
        const Finally restore([&] { umask(before); });
        test.home.write(".pelko/routines.json", "{}");
        test.start();
        test.stop();
    }
    for (const auto& entry : files::entries(test.config.data_home)) {
        if (entry.kind != files::Kind::File) continue;
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(must(files::status(entry.path)).permissions, 0600);
    }
    EXPECT_THAT(data_files(), testing::IsSupersetOf<testing::Matcher<std::string>>(
                                  {StartsWith("routines.json.unreadable-"), "core.lock",
                                   "settings.json", "state.json"}));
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
    EXPECT_THAT(data_files(), testing::IsSupersetOf({StartsWith("routines.json.unreadable-"),
                                                     StartsWith("state.json.unreadable-")}));
}

TEST_F(StartUp, AStateFileCutShortIsCopiedAsideAndTheDeckSaysWhere) {
    const std::string whole = R"({"answeredToday": 0, "deck": [], "skipped": []})";
    test.home.write(".pelko/state.json", whole.substr(0, whole.size() / 2));

    const auto deck = test.core().lock()->store.deck;
    ASSERT_EQ(deck.size(), 1u);
    std::string copy;
    for (const auto& name : data_files()) {
        if (name.starts_with("state.json.unreadable-"))
            copy = (test.config.data_home / name).string();
    }
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(test.home.read(copy), whole.substr(0, whole.size() / 2));
    EXPECT_EQ(deck[0].title, "Pelko couldn't read your saved deck");
    EXPECT_EQ(deck[0].body, test.config.state_file().string() +
                                " could not be read, so Pelko started without the cards it "
                                "saved. A copy of the file is at " +
                                copy + ".");
}

// What stands in the state file's place stays there, and nothing is saved over it: the card says
// why under its own title.
TEST_F(StartUp, WhatIsNoFileInTheStateFilesPlaceIsLeftAloneAndItsCardSaysWhy) {
    struct Case {
        std::string name;
        std::function<void(const Path& state)> make;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"a folder", [&](const Path& state) { test.home.write(state / "kept", ""); },
         "it is not a regular file"},
        // A device never ends: reading it whole would take all the memory there is.
        {"a link to a device",
         [](const Path& state) { must(files::create_link("/dev/zero", state)); },
         "it is not a regular file"},
        {"a loop of links",
         [](const Path& state) {
             must(files::create_link("loop", state));
             must(files::create_link("state.json", state.parent_path() / "loop"));
         },
         "it is a link that leads round in a loop, never to a file"},
    };
    for (const auto& [name, make, reason] : cases) {
        SCOPED_TRACE(name);
        must(files::remove_tree(test.config.data_home));
        test.home.make_folder(".pelko");
        make(test.config.state_file());
        const auto before = must(files::link_status(test.config.state_file()));
        testing::internal::CaptureStderr();
        const auto deck = test.start().lock()->store.deck;
        EXPECT_THAT(testing::internal::GetCapturedStderr(),
                    HasSubstr("could not read " + test.config.state_file().string() + " (" +
                              reason + ") and could not back it up"));
        test.stop();
        ASSERT_EQ(deck.size(), 1u);
        EXPECT_EQ(deck[0].title, "Your saved deck isn't a file");
        EXPECT_EQ(deck[0].body,
                  "Pelko started without the cards it saved, because " +
                      test.config.state_file().string() +
                      " is no file that it can read: " + reason +
                      ". Until that changes, your deck is not saved. Put your saved deck back "
                      "there as a file, or remove what is in its place, and restart Pelko.");
        const auto after = must(files::link_status(test.config.state_file()));
        EXPECT_EQ(std::pair(after.inode, after.kind), std::pair(before.inode, before.kind));
    }
}

// The settings have no card of their own for this: the card of the files not saved names them.
TEST_F(StartUp, ASettingsFileThatCannotBeCopiedAsideIsNeverReplacedAndTheUserIsTold) {
    const Path inside = test.home.write(".pelko/settings.json/kept", "");
    const Card notice = test.start().lock()->store.deck.at(0);
    EXPECT_EQ(notice.title, "Pelko can't save its settings");
    EXPECT_EQ(notice.body, "Pelko could not read or back up " +
                               test.config.settings_file().string() +
                               ", so changes are not being saved right now. Fix the file and "
                               "restart Pelko to sort it out.");
    test.stop();
    EXPECT_TRUE(files::exists(inside));
}

// A state file larger than the start can take in the memory it may use is set aside, whole, before
// any of it is read; one within that bound is read.
TEST_F(StartUp, AStateFileLargerThanTheMemoryCanTakeIsSetAsideWithItsCard) {
    const std::string small = R"({"answeredToday": 0, "deck": [], "skipped": [], "pins": ["a"]})";
    const std::string large =
        R"({"answeredToday": 0, "deck": [], "skipped": [], "messages": {"a": ")" +
        std::string(2000, 'x') + R"("}})";
    test.config.start_memory = 48 * 1000;  // Room for a state file of 1,000 bytes.

    test.home.write(".pelko/state.json", small);
    EXPECT_TRUE(test.start().lock()->store.pins.contains("a"));
    test.stop();

    expect_set_aside(large,
                     "it is larger than 1000 bytes, all that Pelko can open in the memory "
                     "that it may take");
}

// Each card takes memory of its own, beside its bytes: a deck of many small cards, within the
// bound of its size, is set aside by the number of its cards.
TEST_F(StartUp, AStateFileOfMoreCardsThanTheMemoryCanTakeIsSetAsideWithItsCard) {
    const auto deck_of = [](int count) {
        std::vector<std::string> cards;
        for (int index = 0; index < count; ++index) {
            cards.push_back(fmt::format(
                R"({{"id":"c{}","kind":"finished","createdAt":"2025-06-01T10:00:00.000Z",)"
                R"("title":"t","primary":{{"label":"Done"}},"allowNote":false}})",
                index));
        }
        return fmt::format(R"({{"answeredToday":0,"deck":[{}],"skipped":[]}})",
                           fmt::join(cards, ","));
    };
    test.config.start_memory = 1'000'000;
    const std::string many = deck_of(120);
    ASSERT_LT(many.size() * 48, *test.config.start_memory);

    test.home.write(".pelko/state.json", deck_of(20));
    EXPECT_EQ(test.start().lock()->store.deck.size(), 20u);
    test.stop();

    expect_set_aside(many,
                     "its 120 cards are more than Pelko can open in the memory that it "
                     "may take");
}

// No deck weighs this much; its bytes stay the user's, without a copy as large beside them.
TEST_F(StartUp, AStateFileTooLargeForAnyDeckIsMovedAsideWithoutACopy) {
    test.config.start_memory = uint64_t(64) << 30;
    const Path state = test.home.write(".pelko/state.json", "{");
    constexpr off_t three_gibibytes = off_t(3) << 30;
    ASSERT_EQ(truncate(state.c_str(), three_gibibytes), 0);
    const auto inode = must(files::status(state)).inode;

    const auto deck = test.start().lock()->store.deck;
    test.stop();
    const std::vector<Path> copies = state_copies();
    ASSERT_EQ(copies.size(), 1u);
    const auto moved = must(files::status(copies[0]));
    EXPECT_EQ(std::pair(moved.inode, moved.size), std::pair(inode, uint64_t(three_gibibytes)));
    ASSERT_EQ(deck.size(), 1u);
    EXPECT_EQ(deck[0].body, state.string() +
                                " could not be opened, because it is larger than 1 GiB, so Pelko "
                                "started without the cards it saved. Being too large to copy, the "
                                "file was moved to " +
                                copies[0].string() + ".");
    // The deck is saved again in its place.
    EXPECT_LT(must(files::status(state)).size, uint64_t(1) << 20);
}

}  // namespace
}  // namespace pelko::test
