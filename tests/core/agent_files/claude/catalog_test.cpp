/*
 * Builds the catalog of Claude chats from transcripts in a scratch home, and checks how it is kept
 * up to date as the files grow, shrink, move or vanish. A refresh scans the project folders and
 * caches a summary for each transcript; later calls look chats up in that cache, and
 * take_history_changed tells whether the list differs from before. Transcripts of sub-agents are
 * scanned on demand but share the cache. The last tests cover finding a transcript's path from an
 * id and reading the files of running sessions.
 */
#include "core/agent_files/claude/catalog.h"

#include <gmock/gmock.h>

#include "core/agent_files/claude/locations.h"
#include "core/agent_files/claude/running_sessions.h"
#include "tests/support/claude_transcript.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::claude_files {
namespace {

using test::ClaudeTranscript;
using test::must;
using testing::ElementsAre;

// One catalog lives through a whole test, so a second refresh meets the cache that the first one
// filled.
class Catalog : public testing::Test {
protected:
    CatalogEntries refresh() { return catalog.refresh_claude_catalog(home.path()); }

    test::Scratch home;
    ClaudeCatalog catalog;
};

TEST_F(Catalog, SummarisesTheTranscriptsThatHaveAPrompt) {
    ClaudeTranscript chat("/srv/app");
    // A prompt that begins with a tag was not typed by the user and gives no title. The next one
    // does, without its heading mark and its list of attachments, and with a capital letter. From
    // the reply, only the first line is kept, without its bullet.
    chat.prompt("<reminder>")
        .prompt("# fix the build\n\nAttached:\n- /tmp/log")
        .reply("- Fixed.\nMore");
    home.write("projects/p/a.jsonl", chat.prompt("Thanks").line("{broken").take());
    // None of these three is listed: the first has no prompt apart from a tag, the second has its
    // extension in capitals, and the third is a folder.
    home.write("projects/p/silent.jsonl", ClaudeTranscript().prompt("<only this>").take());
    home.write("projects/p/b.JSONL", ClaudeTranscript().prompt("no").take());
    home.make_folder("projects/p/folder.jsonl");

    const auto chats = refresh();
    ASSERT_EQ(chats.size(), 1);
    const auto& entry = *chats[0];
    EXPECT_THAT((std::array{entry.id, entry.cwd, entry.title, entry.last_prompt, entry.last_reply}),
                ElementsAre("a", "/srv/app", "Fix the build", "Thanks", "Fixed."));
    EXPECT_EQ(catalog.known_chats(), chats);
}

TEST_F(Catalog, ListsAChatWhoseTextsWereCutInsideACharacter) {
    ClaudeTranscript chat;
    chat.line(R"({"type":"user","uuid":"1","message":{"content":"Otters \ud83d"}})")
        .line(
            "{\"type\":\"assistant\",\"uuid\":\"2\",\"message\":{\"content\":"
            "[{\"type\":\"text\",\"text\":\"Owls \xff\"}]}}");
    home.write("projects/p/cut.jsonl", chat.take());

    const auto chats = refresh();
    ASSERT_EQ(chats.size(), 1);
    EXPECT_EQ(chats[0]->title, "Otters \uFFFD");
    EXPECT_EQ(chats[0]->last_reply, "Owls \uFFFD");
}

TEST_F(Catalog, ReadsOnlyTheEndsOfALargeTranscript) {
    // With 70,000 bytes on either side, the title in the middle lies outside both ends that are
    // read. A wider window would reach it and break the first expectation.
    const std::string filler(70'000, 'x');
    ClaudeTranscript chat;
    chat.prompt("first")
        .result("c", filler)
        .line(R"({"type":"custom-title","customTitle":"unseen"})");
    home.write("projects/p/a.jsonl", chat.result("c", filler).reply("old reply").take());
    EXPECT_EQ(refresh()[0]->title, "first");
    // A blank name that only the tail holds leaves the first prompt's title, which no user gave.
    home.append("projects/p/a.jsonl",
                chat.line(R"({"type":"custom-title","customTitle":" "})").take());
    EXPECT_EQ(refresh()[0]->title, "first");
    EXPECT_FALSE(refresh()[0]->named);

    chat.line(R"({"type":"custom-title","customTitle":"Named"})");
    home.append("projects/p/a.jsonl", chat.take());
    EXPECT_EQ(refresh()[0]->title, "Named");
    EXPECT_TRUE(refresh()[0]->named);
    // The new filler pushes the name out of the tail, so it can only come from what the catalog
    // remembered of the scan before.
    home.append("projects/p/a.jsonl", chat.result("c", filler).reply("new reply").take());
    EXPECT_EQ(refresh()[0]->title, "Named");
    EXPECT_EQ(refresh()[0]->last_reply, "new reply");

    // The file is now shorter than it was, so it is a new text and not a longer one, and the
    // remembered name must go with the old content.
    home.write("projects/p/a.jsonl", ClaudeTranscript().prompt("afresh").take());
    EXPECT_EQ(refresh()[0]->title, "afresh");
}

TEST_F(Catalog, ReportsWhenTheListChangesAndForgetsDeletedFiles) {
    ClaudeTranscript chat;
    const auto path = home.write("projects/p/a.jsonl", chat.prompt("hello").take());
    EXPECT_FALSE(catalog.is_loaded());
    refresh();
    home.append("projects/p/a.jsonl", chat.reply("only talk").take());
    refresh();
    EXPECT_TRUE(catalog.is_loaded());
    // Neither the first load nor a reply added to a known chat counts as a change of the list.
    EXPECT_FALSE(catalog.take_history_changed());

    must(files::remove(path));
    EXPECT_THAT(refresh(), testing::IsEmpty());
    EXPECT_TRUE(catalog.take_history_changed());
    // Asking clears the flag, so one change is reported once.
    EXPECT_FALSE(catalog.take_history_changed());
    EXPECT_EQ(catalog.cached_transcripts(), 0);
}

TEST_F(Catalog, KnowsAChatIdByItsNewestTranscriptAndNoticesAChangeOfAny) {
    const auto write = [&](const char* path, const char* said, Duration age) {
        const auto file = home.write(path, ClaudeTranscript().prompt(said).take());
        // The times are set by hand, since files written one right after another could have equal
        // ones and leave the order to chance.
        std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - age);
        return file;
    };
    const auto oldest = write("projects/o/s.jsonl", "Oldest", 3h);
    const auto older = write("projects/p/s.jsonl", "Older", 2h);
    const auto newer = write("projects/q/s.jsonl", "Newer", 1h);

    const auto chats = refresh();
    ASSERT_EQ(chats.size(), 3);
    EXPECT_EQ(chats[0]->title, "Newer");
    using Paths = std::initializer_list<std::string_view>;
    EXPECT_EQ(catalog.find("s")->path, newer.native());
    // Paths given by the caller come before age: the first one that the catalog knows wins,
    // unknown ones are passed over, and if none is known the newest transcript is used.
    EXPECT_EQ(catalog.find("s", Paths{older.native()})->path, older.native());
    EXPECT_EQ(catalog.find("s", Paths{"elsewhere", oldest.native()})->path, oldest.native());
    EXPECT_EQ(catalog.find("s", Paths{"elsewhere"})->path, newer.native());

    // Whichever of them a chat's record names is the one that the list shows.
    for (const auto& [path, said, age] : {std::tuple{"projects/o/s.jsonl", "Oldest again", 3h},
                                          std::tuple{"projects/p/s.jsonl", "Older again", 2h},
                                          std::tuple{"projects/q/s.jsonl", "New again", 1h}}) {
        // The first two rounds change transcripts that are not the newest with this id, and those
        // changes must be reported as well.
        write(path, said, age);
        refresh();
        EXPECT_TRUE(catalog.take_history_changed()) << said;
    }
    EXPECT_EQ(catalog.find("s")->title, "New again");
}

TEST_F(Catalog, ReadsALinkedTranscriptWhole) {
    ClaudeTranscript chat;
    // The long filler makes the target larger than the link, whose own size is just the length of
    // the path it holds. A scan that went by the link's size would stop before the reply.
    chat.prompt("hi").result("c", std::string(300, 'x')).reply("Read to the end");
    const auto target = home.write("elsewhere/t.jsonl", chat.take());
    const auto link = home / "projects/p/linked.jsonl";
    home.make_folder("projects/p");
    must(files::create_link(target, link));

    const auto chats = refresh();
    ASSERT_EQ(chats.size(), 1);
    EXPECT_EQ(chats[0]->last_reply, "Read to the end");
    EXPECT_EQ(chats[0]->size, must(files::status(target)).size);
    EXPECT_EQ(catalog.session_transcript_scan(link), chats[0]);
}

TEST_F(Catalog, ForgetsADeletedTranscriptBesideOneThatNoListingHolds) {
    home.write("projects/p/kept.jsonl", ClaudeTranscript().prompt("kept").take());
    const auto gone = home.write("projects/p/gone.jsonl", ClaudeTranscript().prompt("gone").take());
    // Refreshing does not list this transcript; it enters the cache only through the scan below.
    // Pruning must therefore check it by itself: keep it while its file exists and drop it
    // afterwards.
    const auto child = home.write("projects/p/kept/subagents/agent-1.jsonl",
                                  ClaudeTranscript().reply("found").take());
    refresh();
    ASSERT_NE(catalog.session_transcript_scan(child), nullptr);
    EXPECT_EQ(catalog.cached_transcripts(), 3);

    must(files::remove(gone));
    EXPECT_EQ(refresh().size(), 1);
    EXPECT_EQ(catalog.cached_transcripts(), 2);
    must(files::remove(child));
    refresh();
    EXPECT_EQ(catalog.cached_transcripts(), 1);
}

TEST_F(Catalog, ListsSubagentsThatSaidSomething) {
    home.write("projects/p/abc.jsonl", ClaudeTranscript("/srv/app").prompt("parent").take());
    // The child names no working folder, so it gets the one of its parent.
    const auto reply = ClaudeTranscript("").reply("found it").take();
    const auto path = home.write("projects/p/abc/subagents/agent-a1.jsonl", reply);
    // An empty transcript is left out, and so is the next one, whose name would put a space into
    // the id.
    home.write("projects/p/abc/subagents/agent-mute.jsonl", "");
    home.write("projects/p/abc/subagents/agent-a b.jsonl", reply);

    const auto children = catalog.subagent_chats(refresh());
    ASSERT_EQ(children.size(), 1);
    const auto& [entry, parent_id] = children[0];
    EXPECT_THAT((std::array{entry->id, entry->title, entry->cwd, parent_id}),
                ElementsAre("claude-child:abc:a1", "Sub-agent", "/srv/app", "abc"));
    // The id alone leads back to the file, through the parent's id and the agent's.
    EXPECT_EQ(claude_child_transcript_path(home.path(), entry->id), path);
}

TEST_F(Catalog, FindsTranscriptsOnlyInsideTheHome) {
    // Each character other than a letter or digit of ASCII becomes one dash, so é gives a single
    // dash although it takes two bytes.
    EXPECT_EQ(claude_project_dir_name("/tmp/my.café"), "-tmp-my-caf-");
    const auto path = home.write("projects/-srv-app/a.jsonl", "");
    const auto known = home.write("elsewhere/x.jsonl", "");
    EXPECT_EQ(claude_transcript_path(home.path(), "/srv/app", "a", "/missing"), path);
    // The working folder no longer matches, so the transcript is found by its id in the other
    // project folders.
    EXPECT_EQ(claude_transcript_path(home.path(), "/moved", "a"), path);
    EXPECT_EQ(claude_transcript_path(home.path(), "/srv/app", "a", known.native()), known);
    // Joined to the project folder, this id would lead to elsewhere/x.jsonl, which exists, so the
    // empty result is a refusal and not a failed search.
    EXPECT_EQ(claude_transcript_path(home.path(), "/srv/app", "../../elsewhere/x"), std::nullopt);

    home.write("elsewhere/subagents/agent-1.jsonl", "");
    // Through this link the first id would reach a real transcript outside the projects folder.
    // The other two ids lack one of their parts.
    must(files::create_link(home / "elsewhere", home / "projects/-srv-app/a"));
    for (const auto* id : {"claude-child:a:1", "claude-child:a:", "claude-child::1"}) {
        EXPECT_EQ(claude_child_transcript_path(home.path(), id), std::nullopt) << id;
    }
}

TEST_F(Catalog, ReadsTheRunningSessions) {
    // This file gives no process id, so 12 is taken from its name.
    home.write("sessions/12.json", R"({"sessionId":"b","status":"busy","updatedAt":1500})");
    home.write("sessions/x.json",
               R"({"sessionId":"a","cwd":"/w","status":"waiting","pid":7,"spare":true})");
    // An unknown status gives the default state. The process id is 2 to the power of 32, one more
    // than 32 bits can hold, and is dropped; cut to size it would turn into 0.
    home.write("sessions/y.json", R"({"sessionId":"c","status":"dozing","pid":4294967296})");
    home.write("sessions/13.json", R"({"sessionId":""})");
    home.write("sessions/14.json", "{");
    // Larger than any that a process writes of itself: not read whole, nor taken.
    home.write("sessions/15.json",
               std::string(1 << 20, ' ') + R"({"sessionId":"d","status":"busy","pid":15})");
    EXPECT_THAT(read_sessions_file(home.path()),
                ElementsAre(RunningSession{"a", "/w", SessionState::NeedsYou, {}, 7, true},
                            RunningSession{"b", "", SessionState::Working, from_unix_ms(1500), 12},
                            RunningSession{"c"}));
}

}  // namespace
}  // namespace pelko::claude_files
