/*
 * Checks how thumbnails and measurements are made from pictures, videos and PDFs, with the
 * installed tools in some tests and with small scripts in their place in others. A test writes or
 * generates a file, passes it through `opened`, which also fixes the folder where tools are looked
 * up, and gives the result to `make_thumbnail` or `probe_media_metadata`. Several tests rename or
 * resize the file after opening it, to show that the open file counts and not its name or its
 * earlier size. The last test needs no files and feeds header bytes straight to the parsers.
 */
#include "core/media/thumbnails.h"

#include <filesystem>

#include "base/process.h"
#include "base/text.h"
#include "core/media/formats.h"
#include "core/media/listing.h"
#include "tests/core/media/media_home.h"
#include "tests/support/test_clock.h"

namespace pelko::media {
namespace {

using namespace std::string_literals;

// Used both as the PATH of ffmpeg in `generate` and as the default tool path in `opened`. Tests
// that must not reach the installed tools pass `own_tools` instead.
constexpr char real_tools[] = "/usr/bin:/bin";

/// Three blank pages of two inches by one, whose page tree lies between two paddings.
std::string pdf_with_padding(size_t bytes) {
    // A line that starts with % is a comment in a PDF, so the padding moves the objects apart
    // without changing the document.
    const std::string padding = '%' + std::string(bytes, 'x') + '\n';
    const std::string page = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 144 72]>>";
    const std::string objects[] = {"<</Type/Catalog/Pages 2 0 R>>",
                                   "<</Type/Pages/Kids[3 0 R 4 0 R 5 0 R]/Count 3>>", page, page,
                                   page};
    std::string pdf = "%PDF-1.4\n" + padding;
    std::string table = "xref\n0 6\n0000000000 65535 f \n";
    // The numbers must follow the order of `objects`: the catalog is 1, the page tree 2 and the
    // pages 3 to 5, as the references inside them say. Size 6 in the trailer also counts the free
    // entry 0.
    for (int number = 1; const auto& object : objects) {
        // The offset has to be taken before the object is appended, because the table entry points
        // at the object's first byte.
        table += fmt::format("{:010} 00000 n \n", pdf.size());
        pdf += fmt::format("{} 0 obj\n{}\nendobj\n", number++, object);
    }
    pdf += padding;
    // The table follows `pdf` directly, so the size of `pdf` after the second padding is the
    // offset that startxref needs.
    return fmt::format("{}{}trailer\n<</Size 6/Root 1 0 R>>\nstartxref\n{}\n%%EOF\n", pdf, table,
                       pdf.size());
}

class Thumbnails : public MediaHome {
protected:
    /// Has ffmpeg write a file from one of its built-in sources.
    Path generate(const std::string& name, const std::string& source) const {
        const Path path = project / name;
        Command command{.program = "ffmpeg",
                        .arguments = {"-v", "error", "-f", "lavfi", "-i", source},
                        .environment = {{"PATH", real_tools}}};
        // The test sources have no end unless they are given a duration, so a picture has to stop
        // after one frame. Videos set a duration in their source text.
        if (kind_of_name(name) == FileKind::Image)
            command.arguments.insert(command.arguments.end(), {"-frames:v", "1"});
        // ffmpeg applies options to the file named after them, so the output path goes last.
        command.arguments.push_back(path);
        const auto run = must(run_program(command));
        EXPECT_TRUE(run.status.succeeded()) << run.errors;
        return path;
    }

    OpenedMedia opened(const Path& path, std::string tool_path = real_tools) const {
        // The kind is dereferenced unchecked, so the name must have an ending that `kind_of_name`
        // knows.
        auto media = must(open(path, *kind_of_name(path.native())));
        media.tool_path = std::move(tool_path);
        return media;
    }

    static void expect_thumbnail(const OpenedMedia& media, Dimensions dimensions) {
        const auto thumbnail = must(make_thumbnail(media));
        EXPECT_EQ(thumbnail.mime, "image/jpeg") << media.name;
        EXPECT_EQ(thumbnail.dimensions, dimensions) << media.name;
        EXPECT_LE(thumbnail.bytes.size(), thumbnail_limit_bytes);
    }

    /// No tool runs out of time on a busy machine.
    TestClock clock{TestClock::Pace::Frozen};
    // Empty until a test writes a script into it, so passing it as the tool path means that no
    // tool is found there.
    const Path own_tools = root.make_folder("bin");
};

TEST_F(Thumbnails, OfRealPictures) {
    for (const std::string name : {"a.png", "a.jpg", "a.gif", "a.webp"}) {
        const auto media = opened(generate(name, "testsrc=size=960x600"));
        // With no tool in `own_tools`, the size has to come from the file's own bytes.
        EXPECT_EQ(measure_file(media.file, media.kind, media.size, own_tools),
                  (MediaMetadata{.width = 960, .height = 600}))
            << name;
        expect_thumbnail(media, {480, 300});
    }
    // A picture that already fits is not enlarged: 33 by 17 stays as it is, while 960 by 600 above
    // is halved.
    expect_thumbnail(opened(generate("small.png", "testsrc=size=33x17")), {33, 17});
}

TEST_F(Thumbnails, OfRealVideos) {
    const Path path = generate("a.mp4", "testsrc=size=640x360:rate=5:duration=2.6");
    const auto video = opened(path);
    // The tools read the file that was checked, whatever has its name by now.
    must(files::rename(root.write("other", "not a video"), path));
    // The 2.6 seconds are reported as 3.
    EXPECT_EQ(probe_media_metadata(video), (MediaMetadata{640, 360, 3}));
    expect_thumbnail(video, {480, 270});
    expect_thumbnail(opened(generate("short.mov", "testsrc=size=64x48:rate=10:duration=0.2")),
                     {64, 48});
}

TEST_F(Thumbnails, OfRealDocuments) {
    const auto plain = opened(root.write("home/app/a.pdf", pdf_with_padding(0)));
    // Each page is 144 by 72 points, and its 2:1 shape gives 480 by 240. Unlike a small picture, a
    // page is drawn up to the full width.
    expect_thumbnail(plain, {480, 240});
    EXPECT_EQ(measure_file(plain.file, plain.kind, plain.size, own_tools).pages, 3);

    const auto padded = opened(root.write("home/app/b.pdf", pdf_with_padding(100'000)));
    // With 100'000 bytes of padding on both sides of the page tree, `measure_file` finds no count,
    // and it takes the probe with the real tools to get the 3 pages.
    EXPECT_EQ(measure_file(padded.file, padded.kind, padded.size, own_tools).pages, std::nullopt);
    EXPECT_EQ(probe_media_metadata(padded), (MediaMetadata{.pages = 3}));
}

TEST_F(Thumbnails, ShrinkUntilTheyFit) {
    // Noise compresses badly. The source is 480 wide already, so a narrower result comes from
    // fitting the byte limit and not from the usual scaling.
    const auto noise = generate("a.png", "color=gray:size=480x480,noise=alls=100:allf=u");
    EXPECT_LT(must(make_thumbnail(opened(noise))).dimensions.value().width, 480);
}

TEST_F(Thumbnails, WithoutToolsOnlyASmallPictureStandsForItself) {
    const auto outcome = [&](const std::string& name, const std::string& content) {
        return make_thumbnail(opened(root.write("home/app/" + name, content), own_tools));
    };
    const auto small = must(outcome("a.png", png_header()));
    EXPECT_EQ(small.mime, "image/png");
    EXPECT_EQ(small.bytes, png_header());

    // The script prints something before it fails, so the PDF case below also shows that the
    // output of a failed run is not taken for a thumbnail.
    root.write_script("bin/pdftoppm", "echo half a picture; exit 1");
    // The extra 70'000 bytes make the picture too large to be returned unchanged, as the bare
    // header was above.
    EXPECT_EQ(error_of(outcome("b.png", png_header() + std::string(70'000, 'x'))),
              "Could not generate image thumbnail.");
    EXPECT_EQ(error_of(outcome("a.webm", "\x1A\x45\xDF\xA3")),
              "Could not generate video thumbnail.");
    EXPECT_EQ(error_of(outcome("a.pdf", "%PDF-")), "PDF preview thumbnail unavailable.");
    EXPECT_EQ(error_of(outcome("a.html", "<p>")), "HTML previews do not use image thumbnails.");
    EXPECT_EQ(error_of(outcome("a.md", "a")), "Thumbnails are not supported for text files.");
}

TEST_F(Thumbnails, OnlyAPictureOrPdfWithinTheInputLimitAsItIsNowGoesToATool) {
    // Each tool tells how many bytes the file that it is given holds.
    for (const char* tool : {"bin/ffmpeg", "bin/pdftoppm"})
        root.write_script(tool, R"(for a; do [ -f "$a" ] && /usr/bin/wc -c < "$a"; done; true)");
    const std::tuple<std::string, std::string, std::string> files[] = {
        {"a.png", png_header(), "Could not generate image thumbnail."},
        {"a.pdf", "%PDF-1.4\n", "PDF preview thumbnail unavailable."},
    };
    const auto limit = thumbnail_input_limit_bytes;
    for (const auto& [name, head, refusal] : files) {
        const Path path = root.write("home/app/" + name, head);
        // The file is extended to exactly the limit, which is still accepted. The script's answer,
        // 99614720, is that size in bytes.
        std::filesystem::resize_file(path, limit);
        const auto media = opened(path, own_tools);
        EXPECT_EQ(must(make_thumbnail(media)).bytes, "99614720\n") << name;
        // Changed since it was opened and checked.
        for (const auto size : {limit + 1, std::uint64_t{0}}) {
            std::filesystem::resize_file(path, size);
            EXPECT_EQ(error_of(check_thumbnail_input(media.file)),
                      "File exceeds thumbnail input limit.");
            EXPECT_EQ(error_of(make_thumbnail(media)), refusal) << name << " of " << size;
        }
        // Back at an accepted size, so that the next check depends on the rename alone.
        std::filesystem::resize_file(path, limit);
        // What has its name by now is not what the tool is given.
        must(files::rename(root.write("other", "not it"), path));
        EXPECT_EQ(must(make_thumbnail(media)).bytes, "99614720\n") << name;
    }

    // A frame of a video is read straight from the file, whatever it holds.
    const Path video = root.write("home/app/a.webm", "\x1A\x45\xDF\xA3");
    const auto media = opened(video, own_tools);
    // The same size that was refused for a picture or PDF. The script's count of 99614721 shows
    // that the tool was still run on the video.
    std::filesystem::resize_file(video, limit + 1);
    EXPECT_EQ(must(make_thumbnail(media)).bytes, "99614721\n");
}

TEST_F(Thumbnails, AVideoIsProbedOnceForEachVersion) {
    // Each run adds one empty line to `runs`, so the number of line breaks in that file is the
    // number of probes.
    root.write_script("bin/ffprobe", fmt::format("echo >> {}; printf 'width=0\\nduration=12.5\\n'",
                                                 text::shell_quoted((root / "runs").native())));
    const auto listed = [&] {
        return card_media_items(index, {.working_folder = project, .tool_path = own_tools},
                                "a.webm", {});
    };
    root.write("home/app/a.webm", "\x1A\x45\xDF\xA3");
    // 12.5 seconds are listed as 13, and the width of 0 that the script reports counts as unknown.
    EXPECT_EQ(listed().at(0).duration_sec, 13);
    EXPECT_EQ(listed().at(0).width, std::nullopt);
    EXPECT_EQ(root.read("runs"), "\n");
    // Changing the content makes a new version, so the next listing has to probe again. The two
    // listings before it shared one run.
    root.append("home/app/a.webm", "more");
    listed();
    EXPECT_EQ(root.read("runs"), "\n\n");
}

TEST(Dimensions, ComeFromHeadersAndNeverFromHalfOfOne) {
    // The s suffix keeps the zero bytes; without it the string would end at the first of them.
    const std::string webp = "RIFF\0\0\0\0WEBPVP8"s;
    // GIF stores the low byte first, so \x01\x01 is 257. The extended WebP header stores one less
    // than the size, so \x09 means 10.
    const std::pair<std::string, Dimensions> cases[] = {
        {png_header(7, 9), {7, 9}},
        {"GIF87a\x01\x01\x02\0"s, {257, 2}},
        {webp + "L\0\0\0\0\x2F\xFF\x3F\0\0"s, {16384, 1}},
        {webp + "X\0\0\0\0\0\0\0\0\x09\0\0\x04\0\0"s, {10, 5}},
        {"\xFF\xD8\xFF\xC4\0\x08\0\0\x01\0\x01\0\xFF\xFF\xC2\0\x07\x08\0\x05\x01\0"s, {256, 5}},
    };
    for (const auto& [bytes, dimensions] : cases) {
        EXPECT_EQ(image_dimensions(bytes), dimensions);
        // Every shorter prefix, the empty one included, must give nothing. A new case therefore
        // has to end with the last byte that its size needs.
        for (size_t kept = 0; kept < bytes.size(); ++kept) {
            EXPECT_EQ(image_dimensions(bytes.substr(0, kept)), std::nullopt);
        }
    }
    EXPECT_EQ(image_dimensions(png_header(0, 9)), std::nullopt);
    // The answer is 12 and not the 3 that comes first, and a line break may stand between /Count
    // and its number.
    EXPECT_EQ(pdf_page_count("/Pages /Count 3" + std::string(500, ' ') + "/Count\n12/Type/Pages"),
              12);
}

}  // namespace
}  // namespace pelko::media
