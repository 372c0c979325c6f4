/*
 * Checks the folder where files attached to replies are kept: how names are made harmless, what
 * tidying removes, and that writing and tidying stay within the real folder. Each test lays out
 * files in a scratch home, backdates them where age matters, and then looks at what is left on
 * disk.
 */
#include "core/media/inbox/inbox.h"

#include <fcntl.h>
#include <gmock/gmock.h>

#include "base/data_file.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::inbox {
namespace {

using namespace test;

// Sets the time after the file is written, as writing would reset it, and returns the path so that
// it can wrap the call that writes.
Path aged(const Path& file, int days) {
    namespace fs = std::filesystem;
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::days(days));
    return file;
}

// Characters that do not belong in a name are dropped, not replaced, so "../x y" becomes "xy"; if
// none are left, the name is "general". A known image type wins over the extension given, while
// for plain text the extension decides, in lower case, without dots and cut to eight characters.
TEST(Inbox, NamesCannotLeadOutOfIt) {
    EXPECT_EQ(inbox_folder_name("../x y"), "xy");
    EXPECT_EQ(inbox_folder_name("/../."), "general");
    EXPECT_EQ(inbox_folder_name(std::string(100, 'a')), std::string(64, 'a'));

    EXPECT_EQ(upload_file_kind("IMAGE/JPEG ", "exe"), "jpg");
    EXPECT_EQ(upload_file_kind("text/plain; charset=utf-8", " .Tar.GZ"), "targz");
    EXPECT_EQ(upload_file_kind("", "/../../long/extension"), "longexte");
    EXPECT_EQ(upload_file_kind("", "..."), "bin");
    EXPECT_EQ(upload_file_kind("", std::nullopt), "bin");
}

TEST(Inbox, TidyingRemovesOnlyPartialAndOldFiles) {
    const Scratch home;
    // At 30 days this is well past the age limit, so it survives only if tidying does not follow
    // the link to its folder.
    const Path outside = aged(home.write("elsewhere/old.txt", "x"), 30);
    const Path recent = aged(home.write("inbox/a/recent.png", "x"), 6);
    // Just written, so it is removed for its ".part-" name and not for its age. The limit for
    // other files lies between the 6 and 8 days used here.
    const Path partial = home.write("inbox/a/.part-up-1", "x");
    const Path loose = aged(home.write("inbox/loose.txt", "x"), 8);
    aged(home.write("inbox/b/old.png", "x"), 8);
    must(files::create_link(home / "elsewhere", home / "inbox/link"));

    tidy_inbox(inbox_in(home.path()));
    for (const Path& kept : {outside, recent}) EXPECT_TRUE(files::exists(kept)) << kept;
    // Folder "b" is listed itself: once its only file is gone, the empty folder goes too.
    for (const Path& gone : {partial, loose, home / "inbox/b"}) {
        EXPECT_FALSE(files::exists(gone)) << gone;
    }
}

TEST(Inbox, ALinkInItsPlaceIsNeitherUsedNorTidied) {
    const Scratch home;
    const Path old = aged(home.write("elsewhere/old.txt", "x"), 30);
    // Here the inbox itself is the link, not an entry within it, so everything below it really
    // lies elsewhere.
    must(files::create_link(home / "elsewhere", home / "inbox"));

    EXPECT_EQ(error_of(create_chat_folder(home / "inbox", "chat")), "Unsafe inbox folder.");
    tidy_inbox(home / "inbox");
    EXPECT_TRUE(files::exists(old));
}

// As the core's other data files: once the data folder that the core checked is gone from its
// path, an attachment is not saved into what stands there now.
TEST(Inbox, AnAttachmentIsSavedOnlyIntoTheDataFolderHeld) {
    const Scratch home;
    const Path data = home.make_folder("data");
    // Opens the folder once and keeps the descriptor, so that it still stands for the same folder
    // after the path has changed hands.
    const WritesThrough writes(std::make_shared<HeldFolder>(
        data, must(files::open(data, O_PATH | O_DIRECTORY | O_CLOEXEC))));
    const Path saved = must(save_reply_file(inbox_in(data), "chat", "image/png", "picture"));
    EXPECT_EQ(home.read(saved), "picture");
    EXPECT_EQ(must(files::status(saved)).permissions, 0600);

    // The path exists again afterwards and looks the same, but leads to another folder. The save
    // has to fail instead of going by the path.
    must(files::rename(data, home / "gone"));
    home.make_folder("data");
    EXPECT_EQ(error_of(save_reply_file(inbox_in(data), "chat", "image/png", "secret")),
              "Could not save the attachment.");
    for (const auto& entry : files::entries(data / "inbox/chat")) {
        ADD_FAILURE() << "written into the folder in its place: " << entry.name;
    }
}

}  // namespace
}  // namespace pelko::inbox
