/*
 * Checks which files a message is found to name, how they are described and ordered, and how a
 * visualize directive turns into a preview link. A test writes files under the fixture's root,
 * passes a message through attach_item_files or card_media_items, and compares the names found or
 * the rewritten text. The index is shared by the calls within a test: it hands out the ids that
 * open a file later, and it can forget a file when many others are registered. Several tests fill
 * it on purpose to show that asking for the message again makes its ids work again.
 */
#include "core/media/listing.h"

#include "base/clock.h"
#include "base/text.h"
#include "core/media/formats.h"
#include "tests/core/media/media_home.h"

namespace pelko::media {
namespace {

using testing::EndsWith;
using testing::HasSubstr;

constexpr char thread_id[] = "0199aaaa-bbbb-7ccc-8ddd-eeeeffff0000";

/// A file that is gone has a "?" after its name.
std::string names_of(const std::vector<FileRef>& files) {
    std::vector<std::string> names;
    for (const auto& file : files) names.push_back(file.name + (file.gone ? "?" : ""));
    return text::join(names, " ");
}

class Listings : public MediaHome {
protected:
    // attach_item_files works on the item in place: it fills in the files and may also rewrite the
    // text, which is where directives become links.
    ThreadItem item(std::string text) {
        ThreadItem made{.id = "1", .role = ThreadRole::Agent, .text = std::move(text)};
        attach_item_files(index, origin, made);
        return made;
    }

    // Turns a missing list into an empty one. A test that cares about the difference looks at
    // item(...).files itself.
    std::vector<FileRef> files_in(std::string text) {
        return item(std::move(text)).files.value_or(std::vector<FileRef>());
    }

    // The age moves the time of the last change back, which is what card_media_items compares with
    // the start of a turn.
    Path picture(const std::string& name, std::chrono::seconds age = 0s) {
        const Path path = root.write("home/app/" + name, png_header());
        std::filesystem::last_write_time(path, std::chrono::file_clock::now() - age);
        return path;
    }

    // The path has the form date, thread, name. The defaults give a page that a directive may
    // show, and tests change one part at a time to make one that it may not.
    Path page(const std::string& name, const std::string& date = "2025/02/28",
              const std::string& thread = thread_id) {
        return root.write(fmt::format("home/.codex/visualizations/{}/{}/{}", date, thread, name),
                          "<p>");
    }

    // The doubled braces are fmt's escape for single ones, so the text between the marks is a JSON
    // object with the path.
    static std::string directive(const Path& path) {
        return fmt::format("\uE200visualize\uE202{{\"path\":\"{}\"}}\uE201", path);
    }

    MessageOrigin origin{.working_folder = project,
                         .codex_thread = CodexThread{root / "home/.codex", thread_id}};
};

TEST_F(Listings, AFileIsDescribedAsItWillBeOpened) {
    picture("a.png");
    root.write("home/app/b.md", "# Notes");
    const auto files = files_in("[The plot](a.png) and b.md");
    ASSERT_EQ(names_of(files), "a.png b.md");

    // The id and version expected below come from opening the file, so the listing must agree with
    // what a later open reports.
    const auto opened = must(index.open(files[0].id, ""));
    EXPECT_EQ(files[0], (FileRef{.id = opened.id,
                                 .kind = FileKind::Image,
                                 .name = "a.png",
                                 .mime = "image/png",
                                 .size = 24,
                                 .version = opened.version,
                                 .deliverable = true,
                                 .width = 3,
                                 .height = 2,
                                 .match_text = "The plot",
                                 .match_target = "a.png",
                                 .path_tag = opened.key}));
    EXPECT_EQ(files[1].mime, "text/markdown");
    EXPECT_FALSE(files[1].deliverable);
}

// Files are turned away by content, by name, for not being the picture their name promises, for
// being empty, for being one byte over the limit, or for being a folder. A path outside the
// project is not taken from plain text, but a link that spells it from "~" is, as the last check
// shows.
TEST_F(Listings, WhatMayNotBeShownIsLeftOut) {
    root.write("home/app/cloud.json", R"({"type": "service_account"})");
    root.write("home/app/token.json", "{}");
    root.write("home/app/fake.png", "text");
    root.write("home/app/empty.png", "");
    root.write("home/app/long.txt", std::string(text_limit_bytes + 1, 'a'));
    root.write("home/other/a.png", png_header());
    root.make_folder("home/app/folder.png");
    EXPECT_FALSE(item("cloud.json token.json fake.png empty.png long.txt [x](folder.png) "
                      "~/other/a.png [x](../other/a.png)")
                     .files);
    EXPECT_EQ(names_of(files_in("[x](~/other/a.png)")), "a.png");
}

// An embed, a linked picture and file addresses count as meant. A picture merely mentioned, a link
// to "/site/c.png" that could be a path on a website, and a relative link to a text file are left
// out. A file that is gone has no id, and its type comes from its extension in either case.
TEST_F(Listings, AMissingFileIsGoneOnlyWhereAFileWasPlainlyMeant) {
    const auto files = files_in(
        "<agent-embed src=\"e.html\"/> a.png [x](b.HEIC) [x](/site/c.png) file:///site/d.png\n"
        "[x](f.md) [x](file:///site/g.md)");
    EXPECT_EQ(names_of(files), "e.html? b.HEIC? d.png? g.md?");
    EXPECT_EQ(files.at(1).id, "");
    EXPECT_EQ(files.at(1).mime, "image/heic");
}

TEST_F(Listings, AKeptListFollowsItsFiles) {
    // The 27 spaces are as long as the service account JSON written over them below, so the size
    // does not give the change away.
    const Path notes = root.write("home/app/a.json", std::string(27, ' '));
    const std::string message = "a.json b.png";
    EXPECT_EQ(names_of(files_in(message)), "a.json");
    picture("b.png");
    const auto both = files_in(message);
    EXPECT_EQ(names_of(both), "a.json b.png");

    // Its size and time are all that is looked at, until it is opened.
    const auto time = std::filesystem::last_write_time(notes);
    root.write("home/app/a.json", R"({"type": "service_account"})");
    std::filesystem::last_write_time(notes, time);
    EXPECT_EQ(files_in(message), both);
    // Opening reads the content, so it refuses the file although the kept list still shows it.
    // Once the time differs as well, the list is made anew and drops it.
    EXPECT_FALSE(index.open(both[0].id, ""));
    std::filesystem::last_write_time(notes, time + 1s);
    EXPECT_EQ(names_of(files_in(message)), "b.png");

    // Registers enough other files to push the earlier ones out of the index; the kept list must
    // then register its file again, or its id would open nothing.
    for (size_t n = 0; n < MediaIndex::file_limit; ++n) index.register_file(std::to_string(n), {});
    EXPECT_TRUE(index.open(files_in(message).at(0).id, ""));
}

TEST_F(Listings, ACardPutsNewAndLinkedFilesFirst) {
    picture("old.png", 600s);
    picture("old-link.png", 600s);
    picture("new.png");
    picture("new-link.png", 62s);
    root.write("home/app/notes.md", "a");
    const auto message =
        "[x](gone.png)\nold.png notes.md\n[x](old-link.png)\nnew.png\n[x](new-link.png)";
    // Taken from the file's own time, so the test does not hang on its own speed. The linked
    // picture is 4 seconds older than the start and still counts as new, which shows that some
    // slack is allowed.
    const Timestamp since = must(files::status(project / "new-link.png")).modified + 4s;

    // New files come first, and linked ones before unlinked ones within each group; the missing
    // file comes last. Without a start time only the link counts, and files that are equal keep
    // the order of the message.
    EXPECT_EQ(names_of(card_media_items(index, origin, message, since)),
              "new-link.png new.png old-link.png old.png gone.png?");
    EXPECT_EQ(names_of(card_media_items(index, origin, message, std::nullopt)),
              "old-link.png new-link.png old.png new.png gone.png?");
}

TEST_F(Listings, PreviewsComeFirstWithinTheLimits) {
    std::string message;
    for (int n = 0; n < 20; ++n) message += picture(fmt::format("{}.png", n)).native() + ' ';
    // The page is named last in the message, yet has to come first in the list. With it, pictures
    // 0 to 14 fill the 16 places, while a card stops sooner, at 10.png.
    message += '\n' + directive(page("a.html"));

    const auto files = files_in(message);
    EXPECT_EQ(files.size(), item_file_limit);
    EXPECT_THAT(names_of(files), AllOf(testing::StartsWith("a.html 0.png"), EndsWith(" 14.png")));
    EXPECT_THAT(names_of(card_media_items(index, origin, message, {})), EndsWith(" 10.png"));
}

TEST_F(Listings, FilesReadInVainUseUpABudget) {
    std::string message;
    for (int n = 0; n < 8; ++n) {
        const Path zeros = root.write(fmt::format("home/app/{}.html", n), "");
        // Grows the file to the largest size that is still read, filled with zero bytes that make
        // no page. Eight of them use up the budget, so sound.html is no longer read, while the
        // picture is still listed.
        std::filesystem::resize_file(zeros, html_limit_bytes);
        message += zeros.native() + ' ';
    }
    root.write("home/app/sound.html", "<p>");
    picture("a.png");
    EXPECT_EQ(names_of(files_in(message + "sound.html a.png")), "a.png");
}

TEST_F(Listings, ADirectiveBecomesALinkEveryTimeItIsAskedFor) {
    const auto line = directive(page("chart.html"));
    // The directive stands in four places: alone on an indented line, in a code block, after other
    // text, and alone again. Only the first and the last become links; the other two stay as
    // written.
    const auto message = fmt::format("a\n  {0} \n```\n{0}\n```\nb {0}\n{0}", line);
    const auto first = item(message);
    ASSERT_EQ(names_of(first.files.value()), "chart.html");

    const auto id = first.files->front().id;
    const auto link = fmt::format("\n[Open chart.html](pelko-preview/{}/chart.html)\n", id);
    EXPECT_EQ(first.text, fmt::format("a\n{1}\n```\n{0}\n```\nb {0}\n{1}", line, link));
    EXPECT_EQ(item(message), first);
    EXPECT_EQ(must(index.open(id, "")).mime, "text/html");
    EXPECT_EQ(strip_visualize_lines("a\n" + line + "\nb"), "a\n\nb");

    // A message gets four preview links at most, so the fifth directive ends as "Preview
    // unavailable".
    const auto five = item(fmt::format("{0}\n{0}\n{0}\n{0}\n{0}", line));
    EXPECT_THAT(five.text, EndsWith(link + "\nPreview unavailable"));
}

TEST_F(Listings, APreviewIsServedAfterItsPageWasForgottenAndNamedAgain) {
    const Path chart = page("chart.html");
    const auto first = item(directive(chart));
    const auto id = first.files.value().front().id;
    for (size_t n = 0; n < MediaIndex::file_limit; ++n) index.register_file(std::to_string(n), {});
    // The page gets the same id as before it was forgotten, but this call gives only its kind.
    // Asking for the directive again has to bring back the rest, so that the preview can be
    // opened.
    ASSERT_EQ(index.register_file(chart, {.kind = FileKind::Html}), id);

    EXPECT_EQ(item(directive(chart)), first);
    EXPECT_EQ(must(index.open(id, "")).name, "chart.html");
}

TEST_F(Listings, ADirectiveReachesOnlyItsOwnThreadsPages) {
    const Path sound = page("a.html");
    const Path private_page = root.write("home/.private/a.html", "<p>");
    const Path linked = sound.parent_path() / "linked.html";
    const Path hard_linked = sound.parent_path() / "hard.html";
    must(files::create_link(private_page, linked));
    // A hard link is an ordinary file with a path of its own in the right folder, so resolving the
    // path would not show that its content is shared with a page elsewhere.
    std::filesystem::create_hard_link(private_page, hard_linked);

    // Each path breaks one rule: a day that does not exist, a hidden name, a space, another
    // extension, another thread, either kind of link, a detour through "..", and a place outside
    // the folder.
    for (const Path& path :
         {page("a.html", "2025/02/30"), page(".a.html"), page("a b.html"), page("a.htm"),
          page("a.html", "2025/02/28", "0199aaaa-bbbb-7ccc-8ddd-eeeeffff1111"), linked, hard_linked,
          sound.parent_path() / ".." / thread_id / "a.html", private_page}) {
        EXPECT_EQ(item(directive(path)).text, "Preview unavailable") << path;
    }
    EXPECT_THAT(item(directive(sound)).text, HasSubstr("[Open a.html]"));
    // Without a thread of its own the message may show no page, not even the one that worked a
    // line before.
    origin.codex_thread.reset();
    EXPECT_EQ(item(directive(sound)).text, "Preview unavailable");
}

}  // namespace
}  // namespace pelko::media
