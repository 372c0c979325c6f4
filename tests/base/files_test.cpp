/*
 * Runs path handling, file writing, data files, SQLite reading and held folders against real files
 * in a scratch folder. Many checks look at both the result of a call and the names left in the
 * folder, so a stray temporary file fails them too. The data file tests pass a parser that refuses
 * its input, which makes read_data_file set a copy aside or protect the file, and then try
 * write_file_atomic. The held folder tests rename or link folders, since an open descriptor and a
 * path can then lead to different places.
 */
#include "base/files.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/data_file.h"
#include "base/held_folder.h"
#include "base/sqlite.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"
#include "tests/support/test_clock.h"

namespace pelko::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Keeps the order that files::entries gives; the ElementsAre checks on several names rely on it.
std::vector<std::string> names_in(const Path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : files::entries(folder)) names.push_back(entry.name);
    return names;
}

// Stands in for a parser and fails whatever the content, so a file that has content counts as
// unreadable.
Result<void> refuse(std::string_view) {
    return fail("not JSON");
}

TEST(Paths, LexicalForms) {
    EXPECT_EQ(paths::normalize_path("./a/./b/../c/"), "a/c");
    // A ".." with nothing before it to cancel is kept, at the root as well as at the start of a
    // relative path.
    EXPECT_EQ(paths::normalize_path("/.."), "/..");
    EXPECT_EQ(paths::normalize_path("a/.."), "");
    EXPECT_EQ(paths::normalize_path("../../x"), "../../x");
    EXPECT_EQ(paths::normalize_path("a/../../x"), "../x");
    EXPECT_EQ(paths::strip_folder("/home/al//x/./y", "/home/al/"), "x/y");
    // Names are compared whole: "/home/al" is a prefix of the text "/home/alice" but not a folder
    // above it.
    EXPECT_FALSE(paths::is_inside("/home/alice", "/home/al"));
    EXPECT_EQ(paths::path_extension("a.tar.GZ"), "gz");
    for (const char* none : {".env", "name.", "a.b/..", "a.b/c"}) {
        EXPECT_EQ(paths::path_extension(none), std::nullopt) << none;
    }
}

TEST(Paths, KernelFormResolvesFoldersButNotTheLastLink) {
    const Scratch scratch;
    const Path real = scratch.make_folder("real");
    must(files::create_link(real, scratch / "link"));
    must(files::create_link(scratch / "nowhere", scratch / "dangling"));

    // The folder "a" does not exist under real, and that is no obstacle here. With ".." after it,
    // or with a dangling link as a folder, there is no answer.
    EXPECT_EQ(paths::kernel_path(scratch / "link/a/./b"), real / "a/b");
    EXPECT_EQ(paths::kernel_path(scratch / "link"), scratch / "link");
    EXPECT_EQ(paths::kernel_path(scratch / "link/a/../b"), std::nullopt);
    EXPECT_EQ(paths::kernel_path(scratch / "dangling/a"), std::nullopt);
    EXPECT_EQ(paths::kernel_path("relative"), std::nullopt);

    // The link leads to a folder already listed but is added all the same, because a link in the
    // last place is not resolved. Its trailing slash is dropped.
    std::vector<Path> list{real};
    paths::add_unique_path(list, scratch / "link/");
    EXPECT_THAT(list, ElementsAre(real, scratch / "link"));
}

TEST(Files, ReplacingLeavesNoTemporaryFileEvenWhenItFails) {
    const Scratch scratch;
    // The folder "new" is made on the way. The second call then aims at that folder itself, which
    // a file cannot replace, so it fails after the point where a temporary file could have been
    // left beside it.
    must(files::replace(scratch / "new/state.json", "{}"));
    EXPECT_EQ(scratch.read("new/state.json"), "{}");
    EXPECT_THAT(error_of(files::replace(scratch / "new", "x")),
                testing::StartsWith("could not replace "));
    EXPECT_THAT(names_in(scratch.path()), ElementsAre("new"));
    EXPECT_THAT(names_in(scratch / "new"), ElementsAre("state.json"));
}

TEST(Files, CreatingWholeLeavesTheFileThereAloneAndNoTemporaryFile) {
    const Scratch scratch;
    must(files::create_whole(scratch / "keys.json", "{\"v\":1}", 0600));
    EXPECT_EQ(scratch.read("keys.json"), "{\"v\":1}");
    EXPECT_EQ(must(files::status(scratch / "keys.json")).permissions & 0777, 0600u);
    // The second call must fail with EEXIST and not replace the content, which is how callers can
    // tell a taken name from other failures.
    const auto again = files::create_whole(scratch / "keys.json", "{}");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, EEXIST);
    EXPECT_EQ(scratch.read("keys.json"), "{\"v\":1}");
    EXPECT_THAT(names_in(scratch.path()), ElementsAre("keys.json"));
}

TEST(Files, OnlyTheTemporaryFilesOfProcessesThatAreGoneAreRemoved) {
    const pid_t gone = fork();
    // The child leaves by _exit, so it neither runs the test program's exit handlers nor flushes
    // output buffered before the fork a second time.
    if (gone == 0) _exit(0);
    // Until it is waited for, an ended child still holds its process number and would look alive.
    waitpid(gone, nullptr, 0);
    const Scratch scratch;
    // Of these five names just the first goes. The second belongs to this running process, "notes"
    // has no leading dot, and "abc" is not a process number.
    for (const std::string& name :
         {fmt::format(".state.json.pelko-tmp-{}-3", gone),
          fmt::format(".state.json.pelko-tmp-{}-4", getpid()), std::string("state.json"),
          fmt::format("notes.pelko-tmp-{}-1", gone), std::string(".x.pelko-tmp-abc-1")}) {
        must(files::write(scratch / name, "{}"));
    }
    files::remove_abandoned_temporaries(scratch.path());
    EXPECT_THAT(names_in(scratch.path()),
                testing::UnorderedElementsAre(fmt::format(".state.json.pelko-tmp-{}-4", getpid()),
                                              ".x.pelko-tmp-abc-1", "state.json",
                                              fmt::format("notes.pelko-tmp-{}-1", gone)));
}

TEST(Files, ANulNeverShortensAPath) {
    const Scratch scratch;
    // The file "secret" exists, so a path cut at the NUL, as a C string would be, could be read
    // and the test would fail.
    EXPECT_FALSE(files::read(scratch.write("secret", "x").native() + '\0' + ".png"));
}

TEST(Files, ALockExcludesOthersUntilItIsDropped) {
    const Scratch scratch;
    // A flock belongs to the open file, not to the process, so a second open in this same process
    // meets the lock as another program would.
    const auto taken_by_another = [&] {
        const Descriptor other = must(files::open(scratch / "lock", O_RDONLY));
        return flock(other.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    };
    std::optional held(must(files::lock(scratch / "lock")));
    EXPECT_TRUE(taken_by_another());
    held.reset();
    EXPECT_FALSE(taken_by_another());
}

TEST(DataFile, KeepsTheThreeNewestDistinctCopiesOfAnUnreadableFile) {
    // With the clock frozen at 123 ms, the copies share one time in their names and differ by the
    // number at the end.
    TestClock clock(TestClock::Pace::Frozen);
    clock.set_wall(from_unix_ms(123));
    const Scratch scratch;
    // The repeated "a" makes no second copy. The four distinct contents are one more than is kept,
    // so the copy of "a" goes and "-1" holds "b".
    for (const char* content : {"a", "a", "b", "c", "d"}) {
        EXPECT_EQ(read_data_file(scratch.write("s", content), refuse).outcome,
                  LoadOutcome::CopiedAside);
    }
    const std::string copy = "s.unreadable-19700101T000000.123Z";
    EXPECT_THAT(names_in(scratch.path()), ElementsAre("s", copy + "-1", copy + "-2", copy + "-3"));
    EXPECT_EQ(scratch.read(copy + "-1"), "b");
    // Once the content has been copied aside, the file itself may be overwritten.
    EXPECT_TRUE(write_file_atomic(scratch / "s", "fresh"));

    // An empty file counts as absent, just like a missing one, although the parser would refuse
    // it.
    EXPECT_EQ(read_data_file(scratch.write("empty", ""), refuse).outcome, LoadOutcome::Absent);
    EXPECT_EQ(read_data_file(scratch / "missing", refuse).outcome, LoadOutcome::Absent);
}

TEST(DataFile, IsNeverOverwrittenWhenNoCopyCouldBeMade) {
    const Scratch scratch;
    // With the usual limit of 255 bytes for a name, 230 plus the 32 of
    // ".unreadable-19700101T000000.123Z" makes 262, too long. A temporary name adds 12 and then
    // its numbers, which fits.
    const std::string name(230, 'n');  // Leaves room for a temporary file's name but not a copy's.
    const Path path = scratch.write(name, "precious");
    EXPECT_EQ(read_data_file(path, refuse).outcome, LoadOutcome::Protected);
    // The extra "." spells the same file another way, and the protection must still hold.
    EXPECT_FALSE(write_file_atomic(scratch / "." / name, "defaults"));
    EXPECT_EQ(scratch.read(name), "precious");

    // A read whose parser accepts the content lifts the protection, so the next write goes
    // through.
    read_data_file(path, [](std::string_view) { return Result<void>(); });
    EXPECT_TRUE(write_file_atomic(path, "repaired"));
}

TEST(Sqlite, ReadsByAPlainPathAndNeverWrites) {
    const Scratch scratch;
    // In an SQLite URI, "?" and "#" have a meaning and "mode=rw" would ask for writing. Here they
    // are plain characters of the file's name.
    const Path path = scratch / "odd?mode=rw#.db";
    EXPECT_FALSE(sqlite::Database::open(path, 1s));

    sqlite3* writer = nullptr;
    sqlite3_open(path.c_str(), &writer);
    sqlite3_exec(writer, "create table t(id, n); insert into t values('a''', 1), ('b', 2)", nullptr,
                 nullptr, nullptr);
    sqlite3_close(writer);

    const auto database = must(sqlite::Database::open(path, 1s));
    std::vector<int64_t> found;
    const auto collect = [&](const sqlite::Row& row) { found.push_back(row.integer(0).value()); };
    // The bound value holds a quote, so it would break the statement if it were pasted into the
    // text.
    must(database.query("select n from t where id = ?", {"a'"}, collect));
    EXPECT_THAT(found, ElementsAre(1));
    EXPECT_FALSE(database.query("delete from t", {}, collect));
}

HeldFolder hold(const Path& folder) {
    // O_DIRECTORY makes the open fail on anything but a folder, and O_PATH yields a descriptor
    // that marks the place without opening it for reading.
    return HeldFolder(folder, must(files::open(folder, O_PATH | O_DIRECTORY)));
}

TEST(HeldFolder, WritesWholeFilesIntoItsOwnFoldersAndNowhereElse) {
    Scratch home;
    const Path data = home.make_folder("data");
    HeldFolder held = hold(data);

    must(held.replace(data / "inner" / "history.json", "[]", 0600));
    EXPECT_EQ(home.read("data/inner/history.json"), "[]");
    EXPECT_EQ(must(files::status(data / "inner")).permissions, 0700);
    EXPECT_THAT(names_in(data / "inner"), ElementsAre("history.json"));
    // One path climbs out through "..", one lies beside the folder, and the last is the folder
    // itself, which is not a file in it.
    for (const Path& stray : {data / ".." / "outside", home / "outside", data}) {
        EXPECT_THAT(error_of(held.replace(stray, "x", 0600)), HasSubstr("it is not a file in"));
    }
    // A link in the folder's place is not followed.
    must(files::create_link(home.make_folder("elsewhere"), data / "linked"));
    EXPECT_TRUE(error_of(held.replace(data / "linked" / "file", "x", 0600)).size());
    EXPECT_TRUE(names_in(home / "elsewhere").empty());

    // A file made whole only where its name is free, as a device's keys are.
    must(held.create(data / "inner" / "keys", "first", 0600));
    const auto again = held.create(data / "inner" / "keys", "second", 0600);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, EEXIST);
    EXPECT_EQ(home.read("data/inner/keys"), "first");
    EXPECT_EQ(must(files::status(data / "inner" / "keys")).permissions, 0600);
    EXPECT_THAT(names_in(data / "inner"), ElementsAre("history.json", "keys"));
}

TEST(HeldFolder, WritesNothingOnceItsPathLeadsToAnotherFolder) {
    Scratch home;
    const Path data = home.make_folder("data");
    HeldFolder held = hold(data);
    // The descriptor follows the renamed folder while the path leads to the new one, so a write to
    // either would be wrong. Both must stay empty.
    must(files::rename(data, home / "moved"));
    home.make_folder("data");

    EXPECT_FALSE(held.is_in_place());
    EXPECT_EQ(error_of(held.replace(data / "state.json", "{}", 0600)),
              fmt::format("could not write {}: the folder {} was removed or replaced",
                          data / "state.json", data));
    EXPECT_THAT(error_of(held.create(data / "keys", "secret", 0600)),
                HasSubstr("was removed or replaced"));
    EXPECT_TRUE(names_in(data).empty());
    EXPECT_TRUE(names_in(home / "moved").empty());

    // After the folder now at the path is held instead, writes work again.
    held.hold(must(files::open(data, O_PATH | O_DIRECTORY)));
    must(held.replace(data / "state.json", "{}", 0600));
    EXPECT_THAT(names_in(data), ElementsAre("state.json"));
}

// Also where no data folder is held, as for a command line: a link in the folder's place is never
// narrowed in its stead.
TEST(DataFolder, IsMadeForTheUserAloneButNeverThroughALink) {
    Scratch home;
    must(make_data_folder(home / "data/inner"));
    EXPECT_EQ(must(files::status(home / "data/inner")).permissions, 0700);
    const Path shared = home.make_folder("shared");
    // The mode is set outright so that the umask has no say in the value compared at the end.
    must(files::set_permissions(shared, 0755));
    must(files::create_link(shared, home / "data/linked"));
    EXPECT_FALSE(make_data_folder(home / "data/linked"));
    EXPECT_EQ(must(files::status(shared)).permissions, 0755);
}

// As a device's folder is removed when its keys are deleted: all in it, but nothing that a link in
// it leads to, and nothing in a folder that took the data folder's place.
TEST(HeldFolder, RemovesAFolderInsideWholeAndNothingElse) {
    Scratch home;
    const Path data = home.make_folder("data");
    // remove_data_folder is given just a path; the held folder behind this object is what the
    // final check, after the rename, depends on.
    const WritesThrough writes(
        std::make_shared<HeldFolder>(data, must(files::open(data, O_PATH | O_DIRECTORY))));
    const Path kept = home.write("kept/notes.txt", "mine");
    home.write("data/remote/state.json", "{}");
    home.write("data/remote/inner/deeper/file", "x");
    // One link leads to a folder and one to a file, at different depths, so a removal that
    // followed either would touch the kept notes.
    must(files::create_link(kept.parent_path(), data / "remote/inner/to-kept"));
    must(files::create_link(kept, data / "remote/to-notes"));
    must(remove_data_folder(data / "remote"));
    EXPECT_TRUE(names_in(data).empty());
    EXPECT_EQ(home.read("kept/notes.txt"), "mine");
    // Removing what is already gone succeeds, even when the folder above it is missing too.
    must(remove_data_folder(data / "remote"));
    must(remove_data_folder(data / "missing/remote"));

    // A link in the folder's own place is removed, not what it leads to.
    must(files::create_link(kept.parent_path(), data / "remote"));
    must(remove_data_folder(data / "remote"));
    EXPECT_TRUE(names_in(data).empty());
    EXPECT_THAT(names_in(kept.parent_path()), ElementsAre("notes.txt"));

    must(files::rename(data, home / "gone"));
    home.write("data/remote/device.json", "theirs");
    EXPECT_THAT(error_of(remove_data_folder(data / "remote")),
                HasSubstr("was removed or replaced"));
    EXPECT_EQ(home.read("data/remote/device.json"), "theirs");
}

}  // namespace
}  // namespace pelko::test
