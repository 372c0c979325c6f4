/*
 * Drives reading a chat's thread end to end: finding the transcript, paging it, shortening it for
 * a preview, sending only what changed, opening its links and completing what is typed. Most tests
 * write transcripts, apps or folders under a temporary home, set what the core holds in memory
 * through lock(), then call the public functions and compare the results. The page budget, version
 * and shown-link tests need no core and work on plain values. Several tests change the same files
 * or state between two calls, so the order of their statements matters.
 */
#include "core/chats/thread_view.h"

#include "base/json/codec.h"
#include "base/process.h"
#include "core/agent_files/thread_items.h"
#include "core/chats/completions.h"
#include "core/chats/links.h"
#include "core/chats/message_links.h"
#include "core/chats/page_budget.h"
#include "core/chats/reconcile.h"
#include "core/messages/shown_links.h"
#include "core/sessions/state.h"
#include "tests/core/chats/fixture.h"

namespace pelko::chats {
namespace {

namespace rollout = test::rollout;

// Copies one data member out of a range of records, keeping their order, so that a whole page can
// be matched as a list of strings.
template <class Records, class Member>
std::vector<std::string> each(const Records& records, Member member) {
    std::vector<std::string> values;
    for (const auto& record : records) values.push_back(record.*member);
    return values;
}

class Threads : public ChatsTest {
protected:
    // The empty third argument means no cursor, so this reads the newest page, of up to 80 items.
    std::vector<std::string> texts(std::string_view id) {
        return each(chat_thread_page(core(), id, {}, 80).items, &ThreadItem::text);
    }
};

TEST_F(Threads, AreReadFromTheFileOfWhicheverAgentHasTheChat) {
    const auto parent = add_claude_chat("claude", "Hello");
    // A subagent's transcript lies in a folder named like its parent's file without the extension.
    // The id claude-child:claude:1 leads to it through the parent's id and the agent's number.
    home.write(Path(parent).replace_extension() / "subagents/agent-1.jsonl",
               ClaudeTranscript().prompt("Dig").take());
    add_codex_thread("codex", "Title", rollout::user("Hi") + rollout::agent("Yes?"));
    home.write("account/projects/p/own.jsonl", ClaudeTranscript().prompt("Mine").take());
    // This chat lies under another configuration folder, and the owned record is what leads the
    // lookup there.
    lock()->owned.claude["own"].claude_config_dir = home / "account";
    // This lies two folders above where a project's transcripts are kept, so ../../secret would
    // reach it if an id were simply joined to a path.
    home.write(config.claude_home / "secret.jsonl", ClaudeTranscript().prompt("Secret").take());
    add_claude_chat("a\\b", "Secret");

    EXPECT_THAT(texts("claude"), ElementsAre("Hello", "Done."));
    EXPECT_THAT(texts("claude-child:claude:1"), ElementsAre("Dig"));
    // A child's thread can be read, but it gets no session record of its own.
    EXPECT_FALSE(reconcile_session_record(core(), "claude-child:claude:1"));
    EXPECT_THAT(texts("codex"), ElementsAre("Hi", "Yes?"));
    EXPECT_THAT(texts("own"), ElementsAre("Mine"));
    // A limit of 0 is raised to one item, so a page of an existing chat is not empty.
    EXPECT_EQ(chat_thread_page(core(), "claude", {}, 0).items.size(), 1);
    // Ids that are unknown or could act as paths give an empty page rather than an error. The one
    // with a backslash is refused although a chat was added under that very name.
    for (const auto* id : {"unknown", "", "..", "../../secret", "a\\b"}) {
        EXPECT_EQ(chat_thread_page(core(), id, {}, 80), ThreadPage{}) << id;
    }
}

TEST_F(Threads, PageFromMemoryIntoTheFileWithoutAGap) {
    ClaudeTranscript chat;
    for (int number = 1; number <= 130; ++number) chat.prompt(std::to_string(number));
    add_transcript("chat", chat);
    EXPECT_TRUE(chat_thread_refresh(core(), "chat"));
    // The second refresh finds nothing new in the file and says so by returning false.
    EXPECT_FALSE(chat_thread_refresh(core(), "chat"));

    std::vector<std::string> spans;
    ThreadPage page;
    // The first request carries no cursor, so the loop has to run once before page.before can be
    // tested.
    do {
        page = chat_thread_page(core(), "chat", page.before, 30);
        spans.push_back(page.items.front().text + "-" + page.items.back().text);
    } while (page.before);
    // The first three spans hold 30 + 30 + 20 = 80 items, 51 to 130, which come from memory. The
    // third page stops short at that seam, and the next one goes on from the file at 50, with
    // nothing skipped or repeated.
    EXPECT_THAT(spans, ElementsAre("101-130", "71-100", "51-70", "21-50", "1-20"));
    // The cursor is the id of an item and is exclusive: asking before the 51st prompt gives the
    // 50th.
    EXPECT_EQ(chat_thread_page(core(), "chat", "u51-0", 1).items.at(0).text, "50");
}

TEST_F(Threads, FollowTheFileOnceTheChatWentOnElsewhere) {
    const auto written = must(files::status(add_claude_chat("chat", "On disk"))).modified;
    lock()->chats.live_items["chat"] = {{.id = "1", .text = "In memory"}};
    // A file written 2 seconds after the items in memory still counts as the same state, so memory
    // wins. At 3 seconds, below, the file is taken to have moved on and replaces them.
    lock()->chats.live_items_as_of["chat"] = written - 2s;
    EXPECT_THAT(texts("chat"), ElementsAre("In memory"));
    lock()->chats.live_items_as_of["chat"] = written - 3s;
    EXPECT_THAT(texts("chat"), ElementsAre("On disk", "Done."));
}

TEST_F(Threads, KeepPelkosOwnNotesWhenItsCodexChatIsReadAgain) {
    using enum ThreadRole;
    add_codex_thread("chat", "Title",
                     rollout::user("one") + rollout::user("two", "2025-01-02T05:00:00Z"));
    lock()->owned.codex["chat"].agent = AgentKind::Codex;
    // The earliest time makes the file look far newer than memory, which forces the chat to be
    // read again and merged with the notes below.
    lock()->chats.live_items_as_of["chat"] = Timestamp{};
    // Notes 2 and 6 and the queued message 5 survive, placed by their times: 04:00 falls before
    // "two" at 05:00. Note 3 goes because the file now holds "two", item 4 because an agent's
    // words are taken from the file, and note 1, a day older, goes as well.
    lock()->chats.live_items["chat"] = {
        {"1", Activity, "Stopped", "2025-01-01T00:00:00Z"},
        {"2", Activity, "Not sent: a", "2025-01-02T04:00:00Z"},
        {"3", Activity, "Delivery unconfirmed: two", "2025-01-02T04:00:00Z"},
        {"4", Agent, "In the file too", "2025-01-02T04:00:00Z"},
        {"5", Queued, "three", "2025-01-02T06:00:00Z"},
        {"6", Activity, std::string(agent_files::codex_signed_out_line), "2025-01-02T06:00:00Z"}};
    // The line that says why a turn could not run stays whole, folded into no use of tools.
    EXPECT_THAT(texts("chat"), ElementsAre("one", "Not sent: a", "two", "three",
                                           agent_files::codex_signed_out_line));
    // The merged list is also stored back, so memory holds the same items that the page showed.
    EXPECT_THAT(
        each(lock()->chats.live_items["chat"], &ThreadItem::text),
        ElementsAre("one", "Not sent: a", "two", "three", agent_files::codex_signed_out_line));
}

TEST_F(Threads, APreviewIsShortAndSmall) {
    ClaudeTranscript chat;
    for (int number = 0; number < 30; ++number) chat.prompt("short");
    add_transcript("chat", chat);
    const auto newest = thread_preview_page(core(), "chat");
    // The item limit decides here: 30 short prompts would fit the size limit, but only 12 are
    // kept.
    EXPECT_EQ(newest.items.size(), 12);
    EXPECT_FALSE(newest.before) << "a preview leads to no older page";

    // The same chat gains one reply of 30,000 characters. It uses up the size limit alone, so the
    // preview holds just that reply, cut.
    add_transcript("chat", chat.reply(std::string(30'000, 'x')));
    const auto preview = thread_preview_page(core(), "chat");
    ASSERT_EQ(preview.items.size(), 1);
    EXPECT_FALSE(preview.before);
    EXPECT_TRUE(preview.items[0].text.ends_with(continuation_marker));
    // The limit applies to the page as JSON, with its field names and escapes, not to the bare
    // text. The lower bound catches a cut that throws away much more than it must.
    EXPECT_THAT(json::to_text(preview).size(),
                testing::AllOf(testing::Gt(23'000), testing::Le(24'000)));

    // Other devices look for the marker that they know; this computer's window reads its own.
    const auto here = thread_preview_page(core(), "chat", local_continuation_marker);
    ASSERT_EQ(here.items.size(), 1);
    EXPECT_THAT(here.items[0].text, testing::EndsWith("x\n\n… cut short in this preview"));
    EXPECT_LE(json::to_text(here).size(), 24'000);
}

// shorten_thread_text changes the page in place and returns whether the page could be brought
// within the given size.
TEST(PageBudget, CutsTaskListsAndDetailLinesToo) {
    const std::string long_text(400, 'x');
    ThreadPage tasks{
        {{.id = "t", .text = "Tasks", .tasks = std::vector<AgentTask>(2, {long_text})}}};
    EXPECT_TRUE(shorten_thread_text(tasks, 450));
    // Two tasks of 400 characters exceed 450, so the second is cut to 128 characters and an
    // ellipsis.
    EXPECT_EQ(tasks.items[0].tasks->at(1).text, std::string(128, 'x') + "…");

    ThreadPage detail{{{.id = "d", .text = "Ran", .detail = std::vector(3, long_text)}}};
    EXPECT_TRUE(shorten_thread_text(detail, 600));
    // Detail is dropped by whole lines: of three lines of 400, one fits into 600, and a single
    // marker line stands for the other two.
    EXPECT_THAT(*detail.items[0].detail, ElementsAre(long_text, "… continues on your Mac"));
    // Even the shortest form does not fit into 20, which is reported as false.
    EXPECT_FALSE(shorten_thread_text(detail, 20));

    ThreadPage local{{{.id = "d", .text = "Ran", .detail = std::vector(3, long_text)}}};
    EXPECT_TRUE(shorten_thread_text(local, 600, local_continuation_marker));
    EXPECT_THAT(*local.items[0].detail, ElementsAre(long_text, "… cut short in this preview"));

    // This line already ends with the marker's words. When the long line before it is dropped, it
    // is kept as the marker, and no second one is added.
    const std::string said_so = "Ran 3 of 9… continues on your Mac";
    ThreadPage marked{{{.id = "m", .text = "Ran", .detail = std::vector{long_text, said_so}}}};
    EXPECT_TRUE(shorten_thread_text(marked, 500));
    EXPECT_THAT(*marked.items[0].detail, ElementsAre(said_so));
}

// Holds one page of 50 small items and the ThreadVersions that answers for it. Tests edit the page
// in place and ask again, so the versions served earlier stay remembered between calls.
class Versions : public testing::Test {
protected:
    Versions() {
        for (int i = 0; i < 50; ++i)
            page.items.push_back({std::to_string(i), {}, std::string(40, 'x')});
    }
    // An empty known version stands for a reader that holds nothing yet.
    ThreadPage ask(std::string_view known, const ThreadView& view = {{}, "chat", 80}) {
        return versions.thread_sync_snapshot(view, page, known);
    }
    // Asking is also what makes the current page known as a base for later patches, so some tests
    // call this and ignore the result. std::get throws if the answer is not a whole snapshot.
    std::string version() { return std::get<SyncSnapshot>(*ask("").sync).version; }
    bool is_whole(const ThreadPage& answer) const {
        return std::holds_alternative<SyncSnapshot>(*answer.sync) && answer.items == page.items;
    }

    ThreadVersions versions;
    ThreadPage page;
};

TEST_F(Versions, SendOnlyWhatChanged) {
    const auto first = version();
    EXPECT_THAT(first, testing::MatchesRegex("[0-9a-f]{32}"));
    EXPECT_EQ(ask(first), (ThreadPage{.sync = SyncUnchanged{first, first}}));

    page.items[7].text = "changed";
    const auto patched = ask(first);
    EXPECT_THAT(patched.items, ElementsAre(page.items[7]));
    // The patch names its base and lists the ids of the full page in order, so a reader can place
    // the one changed item among those it already has.
    EXPECT_EQ(patched.sync, ThreadSync(SyncPatch{version(), first, ids_of(page.items)}));
    // Bases are remembered per view: the same version asked for under another first field is
    // unknown there, so everything is sent.
    EXPECT_TRUE(is_whole(ask(first, {"phone", "chat", 80})));

    // With 49 of 50 items changed, a patch is given up for the whole page.
    for (auto& item : page.items | std::views::drop(1)) item.text = "all but one";
    EXPECT_TRUE(is_whole(ask(first)));
}

TEST_F(Versions, SendEverythingForAForgottenBaseOrAmbiguousIds) {
    const auto oldest = version();
    // With the first, this makes five versions, and the oldest is no longer remembered. The call
    // to version() in the loop matters: without it the four edits would count as one.
    for (int i = 0; i < 4; ++i) {
        page.items[0].text += "!";
        version();
    }
    EXPECT_TRUE(is_whole(ask(oldest)));
    // Two items now share the id "0", so a patch by id could not tell them apart. Even a reader
    // that names the current version gets the whole page.
    page.items[1].id = "0";
    EXPECT_TRUE(is_whole(ask(version())));
}

class Links : public ChatsTest {
protected:
    Links() {
        // Replaces the desktop's opener, so nothing really opens. A refusal is returned before the
        // target is recorded, so opened lists successes only.
        core().opener->install([this](const std::string& target) -> Result<void> {
            if (refusal) return fail("{}", *refusal);
            opened.push_back(target);
            return {};
        });
    }
    /// What the chat's link to its agent opens.
    std::string agent_target(std::string_view id) {
        chat_thread_page(core(), id, {}, 80);
        // Any failure, whether the link is not offered or the opener refuses, reads as "none".
        return core_open_session_link(core(), id, "agent") ? opened.back() : "none";
    }

    std::vector<std::string> opened;
    /// Why the desktop cannot open anything, if it cannot.
    std::optional<std::string> refusal;
};

TEST_F(Links, APageOffersItsFolderAndWhatTheLastMessageNames) {
    const auto report = home.write("app/out/Report.PDF", "");
    home.write("app/notes.docx", "");
    home.write("app/" + std::string(37, 'n') + ".md", "");
    home.write("fourth.md", "");
    // The report is named twice, as a relative link and by its full path, but gets one link.
    // notes.docx exists but is not offered, missing.md does not exist, example.com is not on this
    // computer, and ~/fourth.md comes after the three that are taken.
    add_claude_chat(
        "chat", "Hello",
        fmt::format("See [it](./out/Report.PDF), `{}`, notes.docx, missing.md, "
                    "https://example.com, http://localhost:3000/. **{}.md** ~/fourth.md",
                    report, std::string(37, 'n')),
        home / "app");

    const auto links = chat_thread_page(core(), "chat", {}, 80).links;
    // The name of 37 letters and ".md" is cut to 28 characters and an ellipsis in its label. The
    // later lines index into links, hence the assertion that stops the test.
    ASSERT_THAT(each(links, &Link::label),
                ElementsAre("Open the folder", "Open Report.PDF", "Open localhost:3000",
                            "Open " + std::string(28, 'n') + "…"));
    for (const auto& link : links | std::views::take(3))
        must(core_open_session_link(core(), "chat", link.id));
    EXPECT_THAT(opened, ElementsAre(home / "app", report, "http://localhost:3000/"));

    // Where the desktop has nothing to open them with, the page says so.
    refusal = "no program on this computer opens it";
    EXPECT_EQ(error_of(core_open_session_link(core(), "chat", links[0].id)),
              "The folder could not be opened: no program on this computer opens it.");
    EXPECT_EQ(error_of(core_open_session_link(core(), "chat", links[2].id)),
              "That could not be opened: no program on this computer opens it.");
    refusal.reset();

    must(files::remove(report));
    // Links are checked again when opened. The report was offered but is gone; fourth.md exists
    // but was never offered, so an id built by hand does not open it.
    for (const auto& id : {links[1].id, "file:" + (home / "fourth.md").native()}) {
        EXPECT_EQ(error_of(core_open_session_link(core(), "chat", id)),
                  "That link is not available.");
    }
}

TEST_F(Links, AnAgentsAppOpensOnlyFromTheApplicationsFolder) {
    // This is a plain file rather than a folder, so it does not count as an installed app.
    home.write("Applications/Claude.app", "");
    home.make_folder("Applications/ChatGPT.app/Contents/Resources/codex-cli");
    for (const auto agent : {AgentKind::Claude, AgentKind::Antigravity}) {
        EXPECT_EQ(error_of(core_open_agent_app(core(), agent)), "That app is not installed.");
    }
    must(core_open_agent_app(core(), AgentKind::Codex));
    // Antigravity was reported missing a moment ago, so this also shows that the folder is looked
    // at anew on each request.
    home.make_folder("Applications/Antigravity.app");
    must(core_open_agent_app(core(), AgentKind::Antigravity));
    EXPECT_THAT(opened, ElementsAre(home / "Applications/ChatGPT.app",
                                    home / "Applications/Antigravity.app"));
}

TEST_F(Links, TheAntigravityEditorOpensWhereItsPackagePutsIt) {
    add_session("conversation", AgentKind::Antigravity);
    EXPECT_EQ(agent_target("conversation"), "none");
    // Here the app is found by its desktop entry instead of an Applications folder, and the target
    // names the entry's file.
    const Path entry = home.write("share/applications/antigravity.desktop",
                                  "[Desktop Entry]\nType=Application\nExec=antigravity %F\n");
    const auto by_entry = "application:" + entry.native();
    EXPECT_EQ(agent_target("conversation"), by_entry);
    must(core_open_agent_app(core(), AgentKind::Antigravity));
    EXPECT_EQ(opened.back(), by_entry);
}

TEST_F(Links, AChatOpensWhereItLives) {
    for (const auto* id : {"plain", "desktop", "other-account", "terminal"})
        add_claude_chat(id, id);
    add_desktop_chat("desktop");
    // This chat belongs to a differently named desktop folder, and its link stays unavailable
    // below even once Claude.app is there.
    add_desktop_chat("other-account", {}, "Claude-Alt");
    add_codex_thread("thread", "Title", rollout::user("hi"));
    EXPECT_EQ(agent_target("plain"), "none");
    EXPECT_EQ(agent_target("thread"), "none");

    home.make_folder("Applications/Claude.app");
    home.make_folder("Applications/Codex.app");
    lock()->sessions->agent_apps["terminal"] = {"Terminal", "pid:42"};
    EXPECT_EQ(agent_target("plain"), "claude://resume?session=plain");
    EXPECT_EQ(agent_target("desktop"), "claude://code/continue?session=local_desktop");
    EXPECT_EQ(agent_target("other-account"), "none");
    EXPECT_EQ(agent_target("terminal"), "pid:42");
    EXPECT_EQ(agent_target("thread"), "codex://threads/thread");

    // The session must be in the store first, since the next line follows the result of find()
    // without checking it. Once the app drives the chat itself, the link to the agent is gone.
    add_session("plain");
    lock()->store.sessions.find("plain")->app_driven = true;
    EXPECT_EQ(agent_target("plain"), "none");
}

TEST_F(Links, ACardOpensOnlyWhatItShows) {
    add_session("chat");
    auto card = sample_card("c", CardKind::Finished, "chat");
    card.links = {Link{"folder", "Open the folder"}};
    card.chips = {{.id = "chip:1", .target = "https://example.com/pr"},
                  {.id = "chip:2", .target = "vscode://run"}};
    card.body = "See https://example.com/a. Or [this](file:///etc/passwd).";
    add_card(card);

    // What the card does not show, or shows with a scheme that is not opened such as vscode, still
    // returns success. So must() passes for all five, and only the opened list tells them apart.
    for (const auto* id : {"chip:1", "chip:2", "folder", "url:http://localhost:1", "agent"}) {
        must(core_open_link(core(), "c", id));
    }
    // Only the first is opened. The second is merely the beginning of a shown address, and the
    // third is shown but is a file address.
    for (const auto* url : {"https://example.com/a", "https://example.com", "file:///etc/passwd"}) {
        must(open_card_url(core(), "c", url));
    }
    EXPECT_THAT(opened,
                ElementsAre("https://example.com/pr", home.path(), "https://example.com/a"));

    // Where the desktop has nothing to open them with, the card says so as the page does; what
    // it does not show is still silently not opened.
    refusal = "no program on this computer opens it";
    const auto* cannot = "That could not be opened: no program on this computer opens it.";
    EXPECT_EQ(error_of(core_open_link(core(), "c", "chip:1")), cannot);
    EXPECT_EQ(error_of(open_card_url(core(), "c", "https://example.com/a")), cannot);
    EXPECT_EQ(error_of(core_open_link(core(), "c", "folder")),
              "The folder could not be opened: no program on this computer opens it.");
    // These succeed even while the opener refuses, because they are turned away before it is
    // asked. The card "gone" does not exist.
    must(core_open_link(core(), "c", "chip:2"));
    must(core_open_link(core(), "gone", "chip:1"));
    must(open_card_url(core(), "c", "https://example.com"));
}

TEST(ShownLinks, AreThoseThatTheInterfaceDraws) {
    // The address ends in a bracket of its own, so finding its end means pairing brackets: in
    // "(see …)" the last one belongs to the sentence.
    const auto* url = "https://a.example/x_(y)";
    for (const auto* text :
         {"(see https://a.example/x_(y))", "[a [b]](https://a.example/x_(y))",
          "| a |https://a.example/x_(y)|", "```\n```\r\n**https://a.example/x_(y)**"}) {
        EXPECT_TRUE(messages::shows_link_to(text, url)) << text;
    }
    // Not shown as this link: text in a code span or a fenced block, a longer address that merely
    // starts alike, and a label whose link leads elsewhere.
    for (const auto* text : {"`https://a.example/x_(y)`", "~~~sh\nhttps://a.example/x_(y)\n~~~",
                             "https://a.example/x_(y)/more", "[https://a.example/x_(y)](/other)"}) {
        EXPECT_FALSE(messages::shows_link_to(text, url)) << text;
    }
    // The host must be exactly localhost over http with a normally written port. In the last
    // address localhost is only the user name, and the host is example.com.
    for (const auto* address : {"http://localhost.example.com", "http://localhost:080",
                                "ftp://localhost", "http://localhost@example.com"}) {
        EXPECT_EQ(preview_link_target(address), std::nullopt) << address;
    }
}

using Completions = ChatsTest;

TEST_F(Completions, OfferTheAgentsCommandsAndSkills) {
    add_session("claude");
    add_session("codex", AgentKind::Codex);
    // The description counts only inside front matter at the top: this file has none, and
    // deploy.md below has it after the closing line.
    home.write(".claude/commands/review.md", "No front matter\ndescription: none");
    home.write(".claude/commands/deploy.md", "---\ntitle: x\n---\ndescription: too late");
    home.write(".claude/commands/readme.txt", "");
    // This skill shares its name with a command. They are offered once, with the skill's
    // description, trimmed and read despite the Windows line ends.
    home.write(".claude/skills/review/SKILL.md", "---\r\ndescription:  Looks it over \r\n---\r\n");
    home.write(".codex/prompts/fix.md", "");
    home.write(".agents/skills/Fixer/SKILL.md", "");

    EXPECT_THAT(session_completions(core(), "claude", "/"),
                ElementsAre(Completion{"deploy"}, Completion{"review", "Looks it over"}));
    // Matching ignores case, and Codex prompts are offered with the prefix "prompts:".
    EXPECT_THAT(session_completions(core(), "codex", "/FIX"),
                ElementsAre(Completion{"Fixer"}, Completion{"prompts:fix"}));
    EXPECT_THAT(session_completions(core(), "claude", "review"), IsEmpty());
    EXPECT_THAT(session_completions(core(), "unknown", "/"), IsEmpty());
}

TEST_F(Completions, ListFilesWithoutRunningWhatTheRepositoryNames) {
    add_claude_chat("chat", "Hello", "Done.", home.make_folder("app"));
    home.write_script("bin/rg", R"(yes from-ripgrep | tr '\n' '\0')");
    EXPECT_EQ(session_completions(core(), "chat", "@RIP").size(), 50);

    const auto monitor = home.write_script("monitor", fmt::format("touch {}", home / "ran"));
    // init has to come first, since config writes into the repository it creates. The setting
    // names a program that git itself would run when it looks for changed files.
    for (const auto& words :
         {std::vector<std::string>{"init"}, {"config", "core.fsmonitor", monitor}}) {
        must(run_program({"/usr/bin/git", words, home / "app", {}, {}, true}));
    }
    home.write("app/src/Main.cpp", "");
    home.write("app/main.log", "");
    home.write("app/.gitignore", "*.log");
    // In a repository the files come from git: main.log matches but is ignored, and the next line
    // shows that the endless rg is no longer asked.
    EXPECT_THAT(session_completions(core(), "chat", "@main"),
                ElementsAre(Completion{"src/Main.cpp"}));
    EXPECT_THAT(session_completions(core(), "chat", "@rip"), IsEmpty());
    // The script would have created this file, so its absence proves that listing did not run it.
    EXPECT_FALSE(files::exists(home / "ran"));
}

}  // namespace
}  // namespace pelko::chats
