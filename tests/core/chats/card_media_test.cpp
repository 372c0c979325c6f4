/*
 * Checks which files a card or a page of a chat shows for the names in a message's text. Posting a
 * card queues a media job, serve_media_queue works it off, and the result lands on the card only
 * if its message is still the latest. A page of a chat on disk takes its files straight from the
 * transcript.
 */
#include "core/chats/card_media.h"

#include <gmock/gmock.h>

#include "base/clock.h"
#include "core/chats/chat_media.h"
#include "core/deck/cards.h"
#include "core/deck/finished_cards.h"
#include "core/media/state.h"
#include "core/store/cards.h"
#include "tests/support/claude_transcript.h"
#include "tests/support/core/test_core.h"
#include "tests/support/eventually.h"
#include "tests/support/pictures.h"
#include "tests/support/results.h"
#include "tests/support/test_clock.h"

namespace pelko::chats {
namespace {

using namespace test;

class ChatMedia : public testing::Test {
protected:
    ChatMedia() {
        test.home.write("app/a.png", png_header());
        test.home.write("app/b.png", png_header());
        test.add_session("chat");
        test.lock()->store.sessions.find("chat")->session.cwd = test.home / "app";
    }

    void finish_turn(std::string_view message) {
        const auto state = test.lock();
        // Keeps the id of the latest card, which files() reads, so a turn has to be finished
        // before files() is called.
        card_id = deck::post_session_card(state, "chat", message, std::nullopt, wall_now());
    }

    std::vector<FileRef> files() {
        return find_card(test.lock()->store, card_id)->files.value_or(std::vector<FileRef>());
    }

    TestCore test;
    std::string card_id;
};

TEST_F(ChatMedia, ACardGetsThePicturesOfItsLatestMessage) {
    finish_turn("See a.png");
    finish_turn("See b.png");
    // The second message leaves one job, not two, so a.png is not looked up for a card that has
    // moved on.
    ASSERT_EQ(test.lock()->media->jobs.size(), 1);
    serve_media_queue(test);

    const auto picture = files().at(0);
    EXPECT_EQ(picture.name, "b.png");
    EXPECT_TRUE(core_open_reply_image(test, picture.id, picture.version));
    // Opening asks for the version that the card was given. The longer file no longer matches it
    // and is refused.
    test.home.append("app/b.png", "more");
    EXPECT_EQ(error_of(core_open_reply_image(test, picture.id, picture.version)),
              "This image has changed.");
}

TEST_F(ChatMedia, AResultForAnOlderMessageIsDropped) {
    const TestClock clock(TestClock::Pace::Frozen);
    test.home.write("app/a.webm", "\x1A\x45\xDF\xA3");
    // The probe notes that it was called, then blocks until "go" exists. That keeps the first job
    // running while the next message is posted, without relying on timing.
    test.home.write_script(
        "bin/ffprobe",
        fmt::format("cd '{}'; : > asked; until [ -e go ]; do sleep 0.01; done", test.home.path()));
    finish_turn("See a.webm");
    TaskGroup worker;
    worker.spawn("media", [&] { serve_media_queue(test); });
    ASSERT_TRUE(eventually([&] { return files::exists(test.home / "asked"); }));

    finish_turn("Never mind.");
    test.home.write("go", "");
    worker.join();
    EXPECT_THAT(files(), testing::IsEmpty());
}

TEST_F(ChatMedia, APageOfAChatOnDiskListsTheAgentsFilesOnly) {
    ClaudeTranscript transcript(test.home / "app");
    transcript.prompt("Look at a.png").reply("I drew b.png.");
    test.home.write(test.config.claude_home / "projects/app/old.jsonl", transcript.take());

    const auto items = session_media_items(test, "old", std::nullopt, 10).items;
    ASSERT_EQ(items.size(), 2);
    // The user's prompt names a.png, which exists, but gets no files; only the agent's reply does,
    // and its file's id is then known to the media index.
    EXPECT_FALSE(items[0].files);
    EXPECT_EQ(must(media_index_lookup(test, items[1].files.value().at(0).id)).name, "b.png");
}

}  // namespace
}  // namespace pelko::chats
