#include "core/media/references.h"

#include "base/text.h"
#include "core/messages/embeds.h"
#include "tests/core/media/media_home.h"

namespace pelko::media {
namespace {

class References : public MediaHome {
protected:
    /// "@" stands for the project's path.
    std::vector<ReferenceCandidate> find(std::string_view message) const {
        return extract_file_references(text::replace_all(message, "@", project.native()),
                                       project.native(), root / "home");
    }

    std::string named_in(std::string_view message) const {
        std::vector<std::string> names;
        for (const auto& found : find(message))
            names.push_back(found.path.lexically_relative(project));
        return text::join(names, "|");
    }
};

TEST_F(References, AreFoundInEveryKindOfMarkup) {
    const std::pair<std::string, std::string> cases[] = {
        {"See a.png. Or (b.md), **c.pdf** or 'd.ts?'", "a.png|b.md|c.pdf|d.ts"},
        {"w.png `c.png` [l](l.png)\n<agent-embed src=e.html />", "e.html|l.png|c.png|w.png"},
        {"![x](a.png \"The b.png\") [x](<my shot (1.png>) [x](c(1).png)",
         "a.png|my shot (1.png|c(1).png"},
        {"[x](my%20a.png) [x](my b.png) `c%20d.png`", "my a.png|my b.png|c%20d.png"},
        {"[see `b.png`](a.png) [[1]](c.png)", "a.png|c.png"},
        {"`src/a.rs:12:3` [x](b.md?raw#top) c.ts:7", "b.md|src/a.rs|c.ts"},
        {"~/app/a.png file://@/my%20b.png `@/my c.png` ../d.png",
         "my c.png|a.png|my b.png|../d.png"},
        {"a.png ./a.png [x](@/a.png) `a.png`", "a.png"},
        {"``a.png`` ` b.png", "a.png|b.png"},
        {"```\na.png\n```\nb.png\n~~~~\nc.png\n~~~\nd.png", "b.png"},
        {"`git add a.png` a.exe a.png:x e.g. <agent-embed src=\"b.png\"/>", ""},
        {"https://x.test/a.png [m](mailto:a.md) [j](JavaScript:a.js) [n](a%00.png)", ""},
        {"[" + text::replace_all(std::string(255, 'x'), "x", "é") + "](my%20a.png)", "my a.png"},
        {"[" + std::string(256, 'x') + "](a%2Epng)", ""},
        {"[x](a%2Epng?" + std::string(2000, 'q') + ")", "a.png"},
        {"[x](a%2Epng?" + std::string(3000, 'q') + ")", ""},
        {std::string(messages::searched_message_bytes - 6, ' ') + "a.png b.png", "a.png"},
    };
    for (const auto& [message, names] : cases) {
        EXPECT_EQ(named_in(message), names) << message.substr(0, 200);
    }
}

TEST_F(References, TellHowTheyWereWritten) {
    const auto found = find(
        "@/b.png /srv/c.png [](/srv/c.png)\n"
        "<agent-embed src=\"file:///srv/my%20d.html\" title=\"Page\"/>");
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found[0].match_text, "Page");
    EXPECT_EQ(found[0].match_target, "file:///srv/my d.html");
    EXPECT_TRUE(found[0].is_embed && found[0].is_file_url && found[0].is_explicit);
    EXPECT_TRUE(found[1].is_link && found[1].is_explicit);
    EXPECT_EQ(found[2].match_target, "b.png");
    EXPECT_FALSE(found[2].is_link || found[2].is_explicit || found[2].match_abs);

    root.make_folder("home/app/out");
    const auto plot = find("[`The plot`](out/../a.png)").at(0);
    EXPECT_EQ(plot.match_text, "The plot");
    EXPECT_EQ(plot.match_target, "a.png");
    EXPECT_FALSE(plot.is_explicit);

    const Path by_link = link("shortcut", project);
    const auto real = extract_file_references((project / "a.png").native(), by_link.native(), {});
    EXPECT_EQ(real.at(0).match_target, "a.png");
    EXPECT_EQ(real.at(0).match_abs, project / "a.png");
    EXPECT_THAT(extract_file_references("a.png ~/b.png", "", {}), testing::IsEmpty());
}

TEST_F(References, ALinkCannotPassOneKindOffAsAnother) {
    link("home/app/same.png", root.write("home/app/real.jpg", "x"));
    link("home/app/other.png", root.write("home/app/notes.txt", "x"));
    link("home/app/dangling.png", "missing.png");
    link("home/app/secret.json", "missing/token.json");
    EXPECT_EQ(named_in("same.png other.png dangling.png secret.json"), "real.jpg|dangling.png");
}

TEST_F(References, AFloodOfWordsLeavesLookupsForTheLinks) {
    std::string message;
    for (int n = 0; n < 3000; ++n) message += fmt::format("{}.png ", n);
    const auto found = find(message + "\n[x](link.png) [again](7.png)");
    ASSERT_EQ(found.size(), 1537);
    EXPECT_EQ(found.back().path, project / "link.png");
    EXPECT_TRUE(found[7].is_link);
}

}  // namespace
}  // namespace pelko::media
