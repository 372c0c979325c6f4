/*
 * Checks that prepare_blob gives each blob a private file and a key of its own, removes the file
 * with its owner, and refuses input that it cannot send.
 */
#include "remote/crypto/blob.h"

#include <gtest/gtest.h>

#include "base/environment.h"
#include "base/utility.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::crypto {
namespace {

using test::must;

// Opening must succeed here, so any error returned comes from prepare_blob itself.
Result<PreparedBlob> prepare(const Path& path, uint64_t limit) {
    return prepare_blob(must(files::open_to_read(path)), limit, "Too large.");
}

TEST(Blob, IsPrivateHasAKeyOfItsOwnAndGoesWithItsOwner) {
    const test::Scratch scratch;
    const Path source = scratch.write("file", "12345");
    // Five bytes pass a limit of five; with a limit of four they are refused.
    const PreparedBlob kept = must(prepare(source, 5));
    Path dropped_file;
    {
        // The same source again, so a key derived from the content would repeat. The path is
        // copied out because the file goes at the end of this block.
        const PreparedBlob dropped = must(prepare(source, 5));
        dropped_file = *dropped.file;
        EXPECT_NE(encode(dropped.key), encode(kept.key));
    }
    EXPECT_FALSE(files::exists(dropped_file));
    EXPECT_EQ(must(files::status(*kept.file)).permissions & 0777, 0600);
}

TEST(Blob, RefusesWhatCannotBeSent) {
    const test::Scratch scratch;
    const Path file = scratch.write("file", "12345");
    EXPECT_EQ(test::error_of(prepare(file, 4)), "Too large.");
    EXPECT_EQ(test::error_of(prepare(scratch.write("empty", ""), 4)), "File is empty.");
    // The small file is fine; the limit asked for is one byte above the maximum.
    EXPECT_EQ(test::error_of(prepare(file, max_blob_plain_bytes + 1)), "File could not be read.");
    EXPECT_EQ(test::error_of(prepare(scratch.path(), max_blob_plain_bytes)),
              "File could not be read.");
}

TEST(Blob, WithoutAPlaceForItsFileSaysSoAndKeepsNoHalf) {
    const test::Scratch scratch;
    const Path file = scratch.write("file", "12345");
    const std::string before = environment_variable("TMPDIR").value_or("");
    // Puts the variable back on every way out, so later tests do not get the missing folder.
    const Finally restore([&] { ::setenv("TMPDIR", before.c_str(), true); });
    ::setenv("TMPDIR", (scratch / "missing").c_str(), true);
    EXPECT_EQ(test::error_of(prepare(file, 5)), "Your computer couldn’t prepare the file.");
    EXPECT_FALSE(files::exists(scratch / "missing"));
}

}  // namespace
}  // namespace pelko::crypto
