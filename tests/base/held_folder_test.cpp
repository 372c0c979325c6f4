/*
 * Checks that a held folder writes files whole inside itself, and refuses once its path leads
 * elsewhere. Each test opens the folder first and keeps the descriptor in a HeldFolder, then
 * changes what lies around it and looks at the names on disk. A refusal counts only if the folders
 * involved are also still empty.
 */
#include "base/held_folder.h"

#include <fcntl.h>
#include <gmock/gmock.h>

#include "base/files.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

std::vector<std::string> names_in(const Path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : files::entries(folder)) names.push_back(entry.name);
    return names;
}

HeldFolder hold(const Path& folder) {
    return HeldFolder(folder, must(files::open(folder, O_PATH | O_DIRECTORY)));
}

TEST(HeldFolder, WritesWholeFilesIntoItsOwnFoldersAndNowhereElse) {
    Scratch home;
    const Path data = home.make_folder("data");
    HeldFolder held = hold(data);

    must(held.replace(data / "inner" / "history.json", "[]", 0600));
    EXPECT_EQ(home.read("data/inner/history.json"), "[]");
    // The call makes the missing "inner" itself, open to its user alone.
    EXPECT_EQ(must(files::status(data / "inner")).permissions, 0700);
    EXPECT_THAT(names_in(data / "inner"), ElementsAre("history.json"));
    // The first path lies inside by its text alone, until ".." is applied; the last names the held
    // folder, not a file in it.
    for (const Path& stray : {data / ".." / "outside", home / "outside", data}) {
        EXPECT_THAT(error_of(held.replace(stray, "x", 0600)), HasSubstr("it is not a file in"));
    }
    // A link in the folder's place is not followed.
    must(files::create_link(home.make_folder("elsewhere"), data / "linked"));
    EXPECT_TRUE(error_of(held.replace(data / "linked" / "file", "x", 0600)).size());
    EXPECT_TRUE(names_in(home / "elsewhere").empty());
}

TEST(HeldFolder, WritesNothingOnceItsPathLeadsToAnotherFolder) {
    Scratch home;
    const Path data = home.make_folder("data");
    HeldFolder held = hold(data);
    must(files::rename(data, home / "moved"));
    // A folder of the same name is not enough: is_in_place must tell the new one from the one
    // opened earlier.
    home.make_folder("data");

    EXPECT_FALSE(held.is_in_place());
    EXPECT_EQ(error_of(held.replace(data / "state.json", "{}", 0600)),
              fmt::format("could not write {}: the folder {} was removed or replaced",
                          data / "state.json", data));
    EXPECT_TRUE(names_in(data).empty());
    EXPECT_TRUE(names_in(home / "moved").empty());

    // Holding the new folder's descriptor makes path and folder agree again.
    held.hold(must(files::open(data, O_PATH | O_DIRECTORY)));
    must(held.replace(data / "state.json", "{}", 0600));
    EXPECT_THAT(names_in(data), ElementsAre("state.json"));
}

}  // namespace
}  // namespace pelko::test
