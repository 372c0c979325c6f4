/*
 * Drives UploadStore as a phone would: an upload is started with its size and piece count, the
 * pieces follow as base64 in index order, and finishing leaves one file in the chat's inbox
 * folder. Each test gets its own scratch folder and a frozen clock, so uploads do not carry over
 * and idle expiry can be tested to the second. Besides the refusal messages, the tests look at the
 * disk, since a failed, aborted or expired upload must leave no partial file behind.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>

#include "base/data_file.h"
#include "base/encoding.h"
#include "base/utility.h"
#include "remote/bridge/uploads.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"
#include "tests/support/test_clock.h"

namespace pelko::bridge {
namespace {

using test::error_of;
using test::must;
using testing::IsEmpty;
using testing::StartsWith;
namespace request = wire::request;

constexpr std::uint64_t piece = UploadStore::piece_bytes;

class Uploads : public testing::Test {
protected:
    /// The files in the chat's inbox folder, partial ones included.
    std::vector<std::string> files_in(std::string_view folder = "chat-1") const {
        std::vector<std::string> names;
        for (const auto& entry : files::entries(scratch / "inbox" / folder))
            names.push_back(entry.path.filename().string());
        return names;
    }

    // Starts an upload with the piece count rounded up, so 2 * piece + 5 bytes are declared as
    // three pieces. No content is sent yet.
    std::string begin(std::uint64_t size, std::string_view device = "phone") {
        const request::UploadStart asked{.session_id = "chat-1",
                                         .mime = "image/png",
                                         .size = size,
                                         .chunks = std::uint32_t((size + piece - 1) / piece)};
        return must(store.start(device, asked)).upload_id;
    }

    Result<wire::result::UploadChunk> send(const std::string& id, std::uint32_t index,
                                           std::string_view bytes,
                                           std::string_view device = "phone") {
        return store.add_piece(device, {id, index, to_base64(bytes)});
    }

    // Declared before the store, so the clock is already frozen when the store is built, and both
    // the clock and the scratch folder outlive it.
    test::TestClock clock{test::TestClock::Pace::Frozen};
    test::Scratch scratch;
    UploadStore store{scratch / "inbox"};
};

TEST_F(Uploads, AFileArrivesWholeAndPrivate) {
    // Two full pieces and five bytes over, so the last piece is a short one.
    std::string bytes(2 * piece + 5, '\0');
    // Covers zero bytes and values above 127, which would show if the content were handled as
    // text.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
    const std::string id = begin(bytes.size());
    EXPECT_THAT(id, StartsWith("up-"));
    for (std::uint32_t i = 0; i < 3; ++i) {
        // substr stops at the end of the data, so index 2 sends only the remaining five bytes.
        EXPECT_EQ(must(send(id, i, std::string_view(bytes).substr(i * piece, piece))).received,
                  i + 1);
    }
    const Path path = must(store.finish("phone", {id})).path;
    EXPECT_EQ(path.parent_path(), scratch / "inbox" / "chat-1");
    EXPECT_EQ(path.extension(), ".png");
    EXPECT_EQ(must(files::read(path)), bytes);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // Only the owner may read and write the file.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // The finished file stands alone: no partial file remains beside it.
    EXPECT_EQ(files_in(), std::vector<std::string>{path.filename().string()});
}

// As the core's other data files: once the data folder that the core checked is gone from its
// path, no piece of what the phone sends goes to what stands there now.
TEST_F(Uploads, NoPieceGoesIntoWhatTookTheDataFoldersPlace) {
    // Opened while the folder is still at its path. The descriptor stays with that folder when it
    // is renamed, which is how a replacement at the same path can be told apart.
    const WritesThrough writes(std::make_shared<HeldFolder>(
        scratch.path(), must(files::open(scratch.path(), O_PATH | O_DIRECTORY | O_CLOEXEC))));
    // Shows that pieces are accepted before the move, so the refusal further down comes from the
    // move itself.
    const std::string kept = begin(3);
    ASSERT_TRUE(send(kept, 0, "abc"));
    const std::string id = begin(3);

    const Path moved = scratch.path().string() + "-gone";
    must(files::rename(scratch.path(), moved));
    Finally back([&] {
        (void)files::remove_tree(scratch.path());
        (void)files::rename(moved, scratch.path());
    });
    must(files::create_folders(scratch / "inbox/chat-1"));
    for (const auto& entry : files::entries(moved / "inbox/chat-1")) {
        must(files::write(scratch / "inbox/chat-1" / entry.name, ""));
    }
    EXPECT_FALSE(send(id, 0, "xyz"));
    for (const auto& entry : files::entries(scratch / "inbox/chat-1")) {
        EXPECT_EQ(must(files::read(entry.path)), "") << entry.name;
    }
}

TEST_F(Uploads, AStartThatCannotFitIsRefused) {
    // Sizes sit right at the limits: 2 * piece + 1 bytes need three pieces, not two, and 2 * piece
    // bytes need two, not three. For 10 bytes in 81 pieces the count itself is refused, before it
    // is compared with the size.
    const std::pair<request::UploadStart, std::string> cases[] = {
        {{.size = 0, .chunks = 1}, "File is empty."},
        {{.size = 10 * 1024 * 1024 + 1, .chunks = 81}, "File is larger than the 10 MB limit."},
        {{.size = 10, .chunks = 0}, "Invalid upload piece count."},
        {{.size = 10, .chunks = 81}, "Invalid upload piece count."},
        {{.size = 2 * piece + 1, .chunks = 2}, "Upload piece count does not match file size."},
        {{.size = 2 * piece, .chunks = 3}, "Upload piece count does not match file size."},
    };
    for (const auto& [asked, refusal] : cases)
        EXPECT_EQ(error_of(store.start("phone", asked)), refusal);
    // Sixteen uploads may be open at once; the seventeenth is refused although it is valid in size
    // and count.
    for (int i = 0; i < 16; ++i) begin(1);
    EXPECT_EQ(error_of(store.start("phone", {.size = 1, .chunks = 1})),
              "Too many uploads in progress. Try again in a moment.");
}

TEST_F(Uploads, ABadPieceEndsTheUploadAndLeavesNothing) {
    // Each case is a function of the upload id because a bad piece ends its upload, so the loop
    // needs a new one every time.
    const std::pair<std::function<Result<wire::result::UploadChunk>(const std::string&)>,
                    std::string>
        cases[] = {
            {[&](auto& id) { return send(id, 1, "x"); }, "Upload piece arrived out of order."},
            {[&](auto& id) { return send(id, 2, "x"); }, "Received more pieces than expected."},
            {[&](auto& id) {
                 // "eA" is the base64 of "x" without its "==" padding. It goes to the store
                 // directly, as `send` would encode it correctly.
                 return store.add_piece("phone", {id, 0, "eA"});
             },
             "Upload piece is not valid base64."},
            {[&](auto& id) { return send(id, 0, ""); }, "Upload piece size is out of bounds."},
            {[&](auto& id) { return send(id, 0, std::string(piece + 1, 'x')); },
             "Upload piece size is out of bounds."},
        };
    for (const auto& [bad, refusal] : cases) {
        // piece + 1 bytes make two pieces, so index 1 comes too early and index 2 does not exist.
        const std::string id = begin(piece + 1);
        EXPECT_EQ(error_of(bad(id)), refusal);
        // Even the right first piece is refused now, which shows that the upload is gone.
        EXPECT_EQ(error_of(send(id, 0, "x")), "Upload not found or expired.");
    }
    // Four bytes fit in a piece but not in the three bytes declared.
    const std::string id = begin(3);
    EXPECT_EQ(error_of(send(id, 0, "four")), "Upload exceeded declared size limit.");
    EXPECT_THAT(files_in(), IsEmpty());
}

TEST_F(Uploads, OnlyItsOwnerTouchesAnUpload) {
    const std::string id = begin(2);
    EXPECT_EQ(error_of(send(id, 0, "ab", "other")), "That upload belongs to another device.");
    EXPECT_EQ(error_of(store.finish("other", {id})), "That upload belongs to another device.");
    EXPECT_EQ(error_of(store.abort("other", {id})), "That upload belongs to another device.");
    // The refusals above did no harm to the upload: its owner can still go on.
    EXPECT_EQ(must(send(id, 0, "ab")).received, 1u);
    EXPECT_TRUE(store.abort("phone", {id}));
    // Aborting an upload that is already gone succeeds, so a repeated abort does no harm.
    EXPECT_TRUE(store.abort("phone", {id}));
    EXPECT_THAT(files_in(), IsEmpty());
}

TEST_F(Uploads, AnUnfinishedOrIdleUploadIsRemoved) {
    const std::string short_one = begin(piece + 1);
    must(send(short_one, 0, std::string(piece, 'x')));
    EXPECT_EQ(error_of(store.finish("phone", {short_one})),
              "Upload is missing one or more pieces.");

    const std::string idle = begin(1);
    // When the clock has moved on by one more second, `idle` has reached its full lifetime and
    // lapses, while `kept` is one second old.
    clock.advance(UploadStore::idle_lifetime - 1s);
    const std::string kept = begin(1);
    clock.advance(1s);
    EXPECT_EQ(error_of(send(idle, 0, "x")), "Upload not found or expired.");
    EXPECT_EQ(must(send(kept, 0, "x")).received, 1u);
    // Only the partial file of `kept` is left; clear then removes that too, although its upload is
    // unfinished.
    EXPECT_EQ(files_in().size(), 1u);

    store.clear();
    EXPECT_THAT(files_in(), IsEmpty());
}

TEST_F(Uploads, TheInboxIsTidiedOnlyWhileNoUploadIsInProgress) {
    const Path old = scratch.write("inbox/chat-2/old.png", "x");
    const Path left_behind = scratch.write("inbox/chat-2/.part-up-9", "x");
    // Makes the two files eight days old by the wall clock. The upload begins after the jump and
    // is in another chat, yet it holds off tidying everywhere.
    clock.set_wall(wall_now() + std::chrono::days(8));
    const std::string id = begin(1);

    store.tidy();
    EXPECT_TRUE(files::exists(old));
    EXPECT_TRUE(files::exists(left_behind));

    must(store.abort("phone", {id}));
    store.tidy();
    // The folder goes as well, not just the files in it.
    EXPECT_FALSE(files::exists(scratch / "inbox/chat-2"));
}

}  // namespace
}  // namespace pelko::bridge
