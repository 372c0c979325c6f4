#include <fcntl.h>
#include <gmock/gmock.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "base/local_socket.h"
#include "core/media/runtime.h"
#include "core/projects/project_index.h"
#include "core/projects/projects_file.h"
#include "core/store/cards.h"
#include "tests/support/core/test_core.h"
#include "tests/support/eventually.h"
#include "tests/support/results.h"
#include "tests/support/throwaway_accounts.h"

namespace pelko::test {
namespace {

using testing::HasSubstr;

class KeptDataFolder : public testing::Test {
protected:
    /// A change of the deck, saved at once.
    void save_card(std::string_view id) {
        {
            auto state = test.lock();
            state->store.deck.push_back(sample_card(std::string(id)));
            publish_core_change(test, state);
        }
        write_persist_queue(test);
    }

    /// The title and body of the notice with this title, once it is in the deck.
    std::optional<Card> notice(std::string_view title) {
        std::optional<Card> found;
        (void)eventually([&] {
            // Named, so that the lock is held while the deck is read.
            const auto state = test.lock();
            for (const Card& card : state->store.deck) {
                if (card.title == title) found = card;
            }
            return found.has_value();
        });
        return found;
    }

    TestCore test;
};

// As a cleaner of temporary folders, or the user's own hand, may do.
TEST_F(KeptDataFolder, ARemovedDataFolderIsMadeAgainAsTheUsersAloneAndTheSocketListensAgain) {
    test.start();
    save_card("before");
    must(files::remove_tree(test.config.data_home));

    const auto made_again = notice("Pelko made its data folder again");
    ASSERT_TRUE(made_again);
    EXPECT_THAT(made_again->body.value_or(""),
                HasSubstr(test.config.data_home.string() + " was removed"));
    EXPECT_TRUE(eventually([&] { return bool(connect_local(test.config.socket_path())); }));
    EXPECT_EQ(must(files::status(test.config.data_home)).permissions, 0700);
    // What the state file held is there again, and the core's lock with it.
    EXPECT_TRUE(eventually([&] { return files::exists(test.config.state_file()); }));
    EXPECT_THAT(test.home.read(test.config.state_file()), HasSubstr("\"before\""));
    EXPECT_TRUE(files::exists(test.config.data_home / "core.lock"));
    save_card("after");
    EXPECT_THAT(test.home.read(test.config.state_file()), HasSubstr("\"after\""));
}

// What the core holds of its other files goes back as it is, so that nothing waits for its next
// change: a start that reads the folder finds it all, and media ids stay those of this run.
TEST_F(KeptDataFolder, TheOtherDataFilesAreWrittenAgainWholeWithTheSameSalt) {
    test.start();
    const Path salt_file = test.config.data_home / "media-salt";
    const std::string salt = test.home.read(salt_file);
    ASSERT_EQ(salt.size(), 32u);
    ASSERT_EQ(test.core().media->index.salt(), salt);
    {
        auto state = test.lock();
        state->routine_list.push_back({.id = "routine-1", .name = "Nightly"});
        auto index = std::make_shared<projects::ProjectIndex>();
        index->project_records.push_back({"project-1", "Garden", "/srv/garden"});
        state->store.project_index = std::move(index);
    }
    must(files::remove_tree(test.config.data_home));

    ASSERT_TRUE(notice("Pelko made its data folder again"));
    EXPECT_TRUE(eventually([&] { return files::exists(salt_file); }));
    EXPECT_EQ(test.home.read(salt_file), salt);
    EXPECT_EQ(must(files::status(salt_file)).permissions, 0600);
    EXPECT_THAT(test.home.read(test.config.routines_file()), HasSubstr("\"Nightly\""));
    EXPECT_EQ(must(projects::load_projects_file(test.config.data_home)),
              (std::vector<projects::ProjectRecord>{{"project-1", "Garden", "/srv/garden"}}));
}

// A state file that could neither be read nor copied aside is left alone at the start; the folder
// made again holds none, and is saved into as at a fresh start.
TEST_F(KeptDataFolder, AStateFileLeftAloneAtTheStartIsSavedAgainInTheFolderMadeAgain) {
    must(files::create_folders(test.config.data_home, 0700));
    ASSERT_EQ(mkfifo(test.config.state_file().c_str(), 0600), 0);
    test.start();
    ASSERT_TRUE(notice("Your saved deck isn't a file"));
    save_card("before");
    EXPECT_EQ(must(files::status(test.config.state_file())).kind, files::Kind::Other);
    must(files::remove_tree(test.config.data_home));

    ASSERT_TRUE(notice("Pelko made its data folder again"));
    EXPECT_TRUE(eventually([&] { return files::exists(test.config.state_file()); }));
    EXPECT_THAT(test.home.read(test.config.state_file()), HasSubstr("\"before\""));
    save_card("after");
    EXPECT_THAT(test.home.read(test.config.state_file()), HasSubstr("\"after\""));
    const auto state = test.lock();
    EXPECT_FALSE(std::ranges::any_of(state->store.deck, [](const Card& card) {
        return card.title == "Your saved deck isn't a file";
    }));
}

TEST_F(KeptDataFolder, ASocketRemovedAloneIsBoundAgain) {
    test.start();
    must(files::remove(test.config.socket_path()));
    EXPECT_TRUE(eventually([&] { return bool(connect_local(test.config.socket_path())); }));
    EXPECT_EQ(must(files::status(test.config.socket_path())).permissions, 0600);
}

// In a folder where every user may make entries, another user may take the data folder's place
// the moment it is gone: as a folder of theirs, or as a link of theirs to one.
TEST_F(KeptDataFolder, NothingIsWrittenIntoWhatAnotherUserPutInTheDataFoldersPlace) {
    const auto missing = ThrowawayAccounts::missing();
    if (missing) GTEST_SKIP() << *missing;
    const auto accounts = must(ThrowawayAccounts::create());
    const Path shared = make_shared_sticky_folder(test.home.path());
    test.config.data_home = shared / "pelko";

    for (const bool as_link : {false, true}) {
        SCOPED_TRACE(as_link ? "a link" : "a folder");
        const Path theirs = test.home.make_folder(as_link ? "shared/theirs" : "shared/in place");
        ASSERT_EQ(chown(theirs.c_str(), accounts.user, accounts.users_group), 0);
        must(files::set_permissions(theirs, 0777));
        const Path in_place = as_link ? shared / "link" : theirs;
        if (as_link) {
            must(files::create_link(theirs, in_place));
            ASSERT_EQ(lchown(in_place.c_str(), accounts.user, accounts.users_group), 0);
        }
        test.start();
        save_card("kept");

        // Theirs takes the place of the user's folder at once, which goes to theirs': nobody sees
        // the path empty.
        ASSERT_EQ(renameat2(AT_FDCWD, in_place.c_str(), AT_FDCWD, test.config.data_home.c_str(),
                            RENAME_EXCHANGE),
                  0);
        const auto refused = notice("Pelko can't use its data folder");
        ASSERT_TRUE(refused);
        EXPECT_THAT(refused->body.value_or(""), HasSubstr("belongs to another user"));
        save_card("secret");
        EXPECT_TRUE(files::entries(test.config.data_home).empty());
        EXPECT_FALSE(connect_local(test.config.socket_path()));

        // Once they take theirs away, the folder is made again as the start makes it.
        must(files::remove(test.config.data_home));
        ASSERT_TRUE(notice("Pelko made its data folder again"));
        EXPECT_TRUE(eventually([&] { return bool(connect_local(test.config.socket_path())); }));
        EXPECT_THAT(test.home.read(test.config.state_file()), HasSubstr("\"secret\""));
        EXPECT_EQ(must(files::status(test.config.data_home)).owner, geteuid());
        test.stop();
        must(files::remove_tree(test.config.data_home));
        must(files::remove_tree(in_place));
        must(files::remove_tree(theirs));
    }
}

}  // namespace
}  // namespace pelko::test
