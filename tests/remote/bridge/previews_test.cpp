#include <gmock/gmock.h>

#include <thread>

#include "remote/bridge/preview_frames.h"
#include "remote/bridge/preview_listener.h"
#include "remote/bridge/preview_outbox.h"
#include "remote/bridge/previews.h"
#include "tests/support/core/test_core.h"
#include "tests/support/eventually.h"
#include "tests/support/test_clock.h"

namespace pelko::bridge {
namespace {

using preview::Direction;
using preview::Frame;
using preview::FrameKind;

const crypto::SecretKey key = crypto::SecretKey::random();
const std::string session(32, 's');

TEST(PreviewFrames, OpenOnlyForTheirKeySessionWayAndNumber) {
    const Frame frame{FrameKind::Data, 7, "GET / HTTP/1.1\r\n\r\n"};
    const std::string box = preview::seal_frame(key, session, Direction::FromPhone, 3, frame);
    EXPECT_EQ(preview::open_frame(key, session, Direction::FromPhone, 3, box), frame);

    EXPECT_FALSE(
        preview::open_frame(crypto::SecretKey::random(), session, Direction::FromPhone, 3, box));
    EXPECT_FALSE(preview::open_frame(key, std::string(32, 't'), Direction::FromPhone, 3, box));
    EXPECT_FALSE(preview::open_frame(key, session, Direction::ToPhone, 3, box));
    EXPECT_FALSE(preview::open_frame(key, session, Direction::FromPhone, 4, box));
    std::string tampered = box;
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(preview::open_frame(key, session, Direction::FromPhone, 3, tampered));
    EXPECT_FALSE(preview::open_frame(key, session, Direction::FromPhone, 3, box + "="));
}

TEST(PreviewFrames, TheirBoxesFitTheRelaysBoundsExactly) {
    const std::string empty =
        preview::seal_frame(key, session, Direction::ToPhone, 1, {FrameKind::Finish, 1, {}});
    const std::string full =
        preview::seal_frame(key, session, Direction::ToPhone, 2,
                            {FrameKind::Data, 1, std::string(preview::largest_data_bytes, 'x')});
    EXPECT_EQ(empty.size(), 28u);
    EXPECT_EQ(full.size(), 43'719u);
    EXPECT_TRUE(preview::open_frame(key, session, Direction::ToPhone, 2, full));

    // A frame of an unknown kind opens as nothing, however well it is sealed.
    const std::string unknown =
        preview::seal_frame(key, session, Direction::ToPhone, 3, {FrameKind(9), 1, {}});
    EXPECT_FALSE(preview::open_frame(key, session, Direction::ToPhone, 3, unknown));
}

TEST(PreviewFrames, AResetSaysWhy) {
    const preview::Reset reason{502, "Couldn’t reach this site."};
    const Frame frame = preview::reset_frame(4, reason);
    EXPECT_EQ(frame.kind, FrameKind::Reset);
    EXPECT_EQ(frame.connection, 4u);
    // The status as two bytes, most significant first, then the text.
    EXPECT_EQ(frame.data, "\x01\xf6" + reason.text);
}

TEST(PreviewListener, OnlyTheUsersOwnServersInsideTheProjectCount) {
    using platform::PortListener;
    const Path root = "/work/app";
    const FolderOf folder_of = [](pid_t pid) -> std::optional<Path> {
        switch (pid) {
            case 1:
                return "/work/app";
            case 2:
                return "/work/app/web";
            case 3:
                return "/work/application";
            case 4:
                return "/work";
            default:
                return std::nullopt;
        }
    };
    const PortListener v4{IpFamily::V4, true, 1000, {1}};
    const PortListener v6{IpFamily::V6, false, 1000, {2}};
    struct Case {
        std::string what;
        std::vector<PortListener> listeners;
        std::optional<IpFamily> expected;
    };
    const std::vector<Case> cases = {
        {"at the project's root", {v4}, IpFamily::V4},
        {"in a folder of it, on IPv6 only", {v6}, IpFamily::V6},
        {"on both", {v6, v4}, IpFamily::V4},
        {"nobody listens", {}, std::nullopt},
        {"another user", {{IpFamily::V4, true, 0, {1}}}, std::nullopt},
        {"a process that cannot be seen", {{IpFamily::V4, true, 1000, {}}}, std::nullopt},
        {"a folder whose name merely begins alike",
         {{IpFamily::V4, true, 1000, {3}}},
         std::nullopt},
        {"the folder above", {{IpFamily::V4, true, 1000, {4}}}, std::nullopt},
        {"a process that has gone", {{IpFamily::V4, true, 1000, {9}}}, std::nullopt},
        {"one holder of two elsewhere", {{IpFamily::V4, true, 1000, {1, 4}}}, std::nullopt},
        {"a stranger beside ours", {v4, {IpFamily::V6, false, 0, {2}}}, std::nullopt},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(project_listener(each.listeners, 1000, root, folder_of), each.expected)
            << each.what;
    }
}

relay::server::Preview from_phone(std::string phone, std::string session, uint32_t seq) {
    return {std::move(phone), std::move(session), seq, "box"};
}

TEST(PreviewOutbox, EachPhoneHasOneSessionThatEndsWhenItsPhoneGoes) {
    PreviewOutbox outbox;
    const PreviewLink first = outbox.open("phone", "s1");
    const PreviewLink tablet = outbox.open("tablet", "s2");
    EXPECT_EQ(outbox.open_sessions_besides("phone"), 1u);

    const PreviewLink second = outbox.open("phone", "s3");
    EXPECT_TRUE(first.has_ended());
    EXPECT_FALSE(outbox.is_open("phone", "s1"));
    outbox.deliver(from_phone("phone", "s1", 1));
    outbox.deliver(from_phone("tablet", "s3", 2));
    outbox.deliver(from_phone("phone", "s3", 3));
    EXPECT_EQ(second.incoming.try_receive()->seq, 3u);
    EXPECT_EQ(tablet.incoming.size(), 0u);

    outbox.keep_only({"phone"});
    EXPECT_TRUE(tablet.has_ended());
    EXPECT_EQ(outbox.open_sessions_besides("phone"), 0u);
    second.end();
    EXPECT_EQ(outbox.open_sessions_besides("tablet"), 0u);
    EXPECT_FALSE(outbox.is_open("phone", "s3"));
}

TEST(PreviewOutbox, APhoneThatFloodsItsSessionLosesItAndAllEndWithTheOutbox) {
    PreviewLink flooded;
    PreviewLink quiet;
    {
        PreviewOutbox outbox;
        flooded = outbox.open("phone", "s1");
        quiet = outbox.open("tablet", "s2");
        for (uint32_t seq = 1; seq <= PreviewOutbox::frames_in_flight; ++seq) {
            ASSERT_TRUE(quiet.send({"tablet", "s2", seq, "box"}, quiet.room()));
        }
        for (uint32_t seq = 1; seq <= PreviewOutbox::most_waiting_frames; ++seq) {
            outbox.deliver(from_phone("phone", "s1", seq));
        }
        EXPECT_FALSE(flooded.has_ended());
        outbox.deliver(from_phone("phone", "s1", 999));
        EXPECT_TRUE(flooded.has_ended());
        EXPECT_FALSE(quiet.has_ended());
    }
    EXPECT_TRUE(quiet.has_ended());
    // What was still waiting to go gives its room back.
    Semaphore::Permit room = quiet.credit->try_acquire();
    EXPECT_NE(room, nullptr);
    EXPECT_FALSE(quiet.send({"tablet", "s2", 17, "box"}, std::move(room)));
}

TEST(PreviewOutbox, ASessionQueuesOnlyItsShareUntilFramesLeave) {
    PreviewOutbox outbox;
    const PreviewLink link = outbox.open("phone", "s1");
    for (uint32_t seq = 1; seq <= PreviewOutbox::frames_in_flight; ++seq) {
        ASSERT_TRUE(link.send({"phone", "s1", seq, "box"}, link.room()));
    }
    EXPECT_EQ(link.credit->try_acquire(), nullptr);
    EXPECT_EQ(outbox.next_frame().seq, 1u);
    EXPECT_NE(link.credit->try_acquire(), nullptr);
}

/// A session whose link is gone from the card, run as the bridge runs it, and the phone's side.
class ServedSession : public testing::Test {
protected:
    ServedSession() {
        tasks_.spawn("preview", [this] {
            run_preview_session(test_, link_, "phone", session, key,
                                {.link = "http://localhost:3000/", .card_id = "gone"});
        });
    }

    void phone_sends(uint32_t seq, const Frame& frame) {
        outbox_.deliver({"phone", session, seq,
                         preview::seal_frame(key, session, Direction::FromPhone, seq, frame)});
    }

    /// The next frame of the session, opened, with its number.
    std::pair<uint32_t, Frame> phone_receives() {
        const auto sent = link_.outgoing.receive();
        const auto& frame = sent->frame;
        EXPECT_EQ(frame.to, "phone");
        return {
            frame.seq,
            preview::open_frame(key, session, Direction::ToPhone, frame.seq, frame.box).value()};
    }

    test::TestClock clock_{test::TestClock::Pace::Frozen};
    test::TestCore test_;
    PreviewOutbox outbox_;
    const PreviewLink link_ = outbox_.open("phone", session);
    TaskGroup tasks_;
};

TEST_F(ServedSession, TakesFramesOnceAndInOrderAndEndsWhenOneIsMissing) {
    const auto gone = [](uint32_t connection) {
        return preview::reset_frame(
            connection,
            {410, "This link is no longer available. Refresh the card or conversation."});
    };
    phone_sends(1, {FrameKind::Open, 1, {}});
    EXPECT_EQ(phone_receives(), std::pair(1u, gone(1)));

    // A repeated frame, and one that was not sealed with the key, change nothing.
    phone_sends(1, {FrameKind::Open, 7, {}});
    outbox_.deliver({"phone", session, 2,
                     preview::seal_frame(crypto::SecretKey::random(), session, Direction::FromPhone,
                                         2, {FrameKind::End, 0, {}})});
    phone_sends(2, {FrameKind::Open, 2, {}});
    EXPECT_EQ(phone_receives(), std::pair(2u, gone(2)));

    phone_sends(4, {FrameKind::Open, 4, {}});
    EXPECT_TRUE(test::eventually([&] { return link_.has_ended(); }));
    EXPECT_EQ(link_.outgoing.try_receive(), std::nullopt);
}

TEST_F(ServedSession, EndsAfterTenQuietMinutes) {
    phone_sends(1, {FrameKind::Open, 1, {}});
    phone_receives();
    clock_.advance(9min);
    phone_sends(2, {FrameKind::Open, 2, {}});
    phone_receives();
    clock_.advance(9min);
    // Whatever fell due has had time to run.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(link_.has_ended());
    clock_.advance(1min);
    EXPECT_TRUE(test::eventually([&] { return link_.has_ended(); }));
}

}  // namespace
}  // namespace pelko::bridge
