#include "core/media/opening.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <thread>

#include "base/data_file.h"
#include "core/media/formats.h"
#include "core/media/salt.h"
#include "core/media/work_folders.h"
#include "tests/core/media/media_home.h"
#include "tests/support/eventually.h"
#include "tests/support/test_clock.h"

namespace pelko::media {
namespace {

using namespace std::string_literals;
using enum FileKind;
using Opening = MediaHome;

TEST_F(Opening, ChecksNameSizeAndContent) {
    const struct {
        std::string name, content, outcome;
    } cases[] = {
        {"a.jpg", png_header(), "image/png"},
        {"a.heif", "\0\0\0\x18"s + "ftypmif1", "image/heic"},
        {"a.m4v", "\0\0\0\x18"s + "ftypisom", "video/mp4"},
        {"a.mov", "\0\0\0\x08"s + "wide\0\0\0\0mdat"s, "video/quicktime"},
        {"a.pdf", "%PDF-1.7", "application/pdf"},
        {"notes.TXT", std::string(text_limit_bytes, 'a'), "text/plain"},
        {"a.html", std::string(html_limit_bytes, 'a'), "text/html"},
        {"empty.png", "", "File is empty."},
        {"text.png", "hello", "File format could not be verified."},
        {"long.mov", "\0\0\1\0moov"s, "File format could not be verified."},
        {"clip.mp4", png_header(), "File format changed on disk."},
        {"Makefile", "all:", "File extension is not allowed."},
        {"b.txt", std::string(text_limit_bytes + 1, 'a'),
         "Text file exceeds the 256 KB preview limit."},
        {"b.html", std::string(html_limit_bytes + 1, 'a'),
         "HTML file exceeds the 2 MB preview limit."},
        {"wide.txt", "a\0b\0"s, "File is not valid UTF-8."},
        {"latin.txt", "caf\xE9", "File is not valid UTF-8."},
        {"cloud.json", R"({"type": "service_account"})", "File is not available."},
        {"token.json", "{}", "File is not available."},
    };
    for (const auto& [name, content, outcome] : cases) {
        const auto opened =
            open(root.write("home/app/" + name, content), kind_of_name(name).value_or(Text));
        EXPECT_EQ(opened ? opened->mime : opened.error().message, outcome) << name;
    }
}

TEST_F(Opening, RefusesWhatIsNoOrdinaryFile) {
    ASSERT_EQ(mkfifo((project / "pipe.txt").c_str(), 0600), 0);
    EXPECT_EQ(error_of(open(project / "pipe.txt", Text)), "File is not a regular file.");
    EXPECT_EQ(error_of(open(project / "none.txt", Text)), "File is no longer on this computer.");
    EXPECT_EQ(error_of(open(project / "id_rsa", Text)), "File is not available.");

    const Path huge = root.write("home/app/huge.png", png_header());
    std::filesystem::resize_file(huge, media_limit_bytes);
    EXPECT_EQ(must(open(huge, Image)).size, media_limit_bytes);
    std::filesystem::resize_file(huge, media_limit_bytes + 1);
    EXPECT_EQ(error_of(open(huge, Image)), "Too large to open on your phone (over 95 MB).");
}

TEST_F(Opening, NeverServesAFileThatWasSwappedInAfterTheCheck) {
    const Path path = root.write("home/app/docs/a.txt", "public");
    root.write("home/private/a.txt", "private");
    const Path folder = path.parent_path();
    const Path way_out = link("home/app/out", root / "home/private");
    const std::jthread swapper([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, way_out.c_str(), RENAME_EXCHANGE);
        }
    });

    int served = 0, refused = 0, leaked = 0;
    EXPECT_TRUE(eventually([&] {
        for (int tries = 0; tries < 100; ++tries) {
            const auto opened = open(path, Text);
            ++(opened ? served : refused);
            leaked += opened && files::read_at(opened->file, 0, 10) != "public";
        }
        return served >= 100 && refused >= 100;
    }));
    EXPECT_EQ(leaked, 0);
}

TEST_F(Opening, ARegisteredFileIsCheckedAtEveryOpening) {
    const Path path = root.write("home/app/a.md", "hello");
    const auto id = index.register_file(path, {.kind = Text, .working_folder = project});
    EXPECT_THAT(id, testing::MatchesRegex("f_[0-9a-f]{16}"));
    EXPECT_EQ(index.register_file(path, {.kind = Text}), id);
    EXPECT_EQ(must(index.open(id, "")).name, "a.md");
    EXPECT_EQ(error_of(index.open("f_0000000000000000", "")), "File is not available.");

    must(files::remove(path));
    link("home/app/a.md", root.write("home/private/a.md", "private"));
    EXPECT_EQ(error_of(index.open(id, "")), "File is not available.");
}

TEST_F(Opening, ATextFileIsServedAsTheTypeThatItWasRegisteredWith) {
    const Path path = root.write("home/app/notes.txt", "hello");
    const Access access{.kind = Text, .working_folder = project};
    EXPECT_EQ(must(index.open(index.register_file(path, access), "")).mime, "text/plain");
    EXPECT_EQ(must(index.open(index.register_file(path, access, "text/markdown"), "")).mime,
              "text/markdown");
    const Path picture = root.write("home/app/a.png", png_header());
    const Access image{.kind = Image, .working_folder = project};
    EXPECT_EQ(must(index.open(index.register_file(picture, image, "text/plain"), "")).mime,
              "image/png");
}

TEST_F(Opening, AFullIndexForgetsTheFileRegisteredLongestAgo) {
    const Access access{.kind = Text, .working_folder = project};
    const Path kept = root.write("home/app/kept.md", "a");
    const auto kept_id = index.register_file(kept, access);
    const auto dropped_id = index.register_file(root.write("home/app/dropped.md", "a"), access);
    index.register_file(kept, access);
    for (size_t n = 1; n < MediaIndex::file_limit; ++n)
        index.register_file(std::to_string(n), access);

    EXPECT_TRUE(index.open(kept_id, ""));
    EXPECT_FALSE(index.open(dropped_id, ""));
}

TEST_F(Opening, AViewerGetsAReadOnlyCopyThatIsSweptAfterAWeek) {
    TestClock clock;
    const Path parent = root.make_folder("tmp");
    const auto content = png_header() + std::string(3 << 20, 'x');
    const auto opened = must(open(root.write("home/app/a.png", content), Image));
    const Path copy = must(copy_for_viewer(opened, parent));
    EXPECT_EQ(copy.filename(), "a.png");
    EXPECT_TRUE(files::read(copy) == content);
    EXPECT_EQ(must(files::status(copy)).permissions, 0400);
    EXPECT_EQ(must(files::status(copy.parent_path())).permissions, 0700);

    root.append("home/app/a.png", "more");
    EXPECT_EQ(error_of(copy_for_viewer(opened, parent)), "This file has changed.");
    EXPECT_EQ(files::entries(parent).size(), 1);

    const Path other = root.make_folder("tmp/pelko-open-mine");
    clock.advance(std::chrono::days(5));
    sweep_media_temp_dirs(parent);
    EXPECT_TRUE(files::exists(copy));
    clock.advance(std::chrono::days(3));
    sweep_media_temp_dirs(parent);
    EXPECT_FALSE(files::exists(copy.parent_path()));
    EXPECT_TRUE(files::exists(other));
}

TEST(MediaSalt, IsMadeOnceSharedAndRepaired) {
    const Scratch scratch;
    const Path data = scratch / "data";
    std::vector<std::string> salts(8);
    {
        std::vector<std::jthread> starters;
        for (auto& salt : salts) starters.emplace_back([&] { salt = load_media_salt(data); });
    }
    EXPECT_THAT(salts, testing::Each(scratch.read("data/media-salt")));
    EXPECT_EQ(must(files::status(data / "media-salt")).permissions, 0600);

    scratch.write("data/media-salt", std::string(31, 'x'));
    const auto repaired = load_media_salt(data);
    EXPECT_EQ(repaired.size(), 32);
    EXPECT_EQ(scratch.read("data/media-salt"), repaired);
    EXPECT_EQ(files::entries(data).size(), 2);

    EXPECT_EQ(load_media_salt(scratch.write("file", "") / "data").size(), 32);
}

// Put back where the data folder was made again: only into the folder held, never into one that
// took its place meanwhile.
TEST(MediaSalt, IsPutBackOnlyIntoTheDataFolderHeld) {
    const Scratch scratch;
    const Path data = scratch.make_folder("data");
    const WritesThrough writes(
        std::make_shared<HeldFolder>(data, must(files::open(data, O_PATH | O_DIRECTORY))));
    const std::string salt(32, 's');
    put_back_media_salt(data, salt);
    EXPECT_EQ(scratch.read("data/media-salt"), salt);
    EXPECT_EQ(load_media_salt(data), salt);

    must(files::rename(data, scratch / "gone"));
    scratch.make_folder("data");
    put_back_media_salt(data, std::string(32, 't'));
    EXPECT_TRUE(files::entries(data).empty());
    EXPECT_EQ(scratch.read("gone/media-salt"), salt);
}

}  // namespace
}  // namespace pelko::media
