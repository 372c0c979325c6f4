/*
 * Checks the text shown for an invite: a QR code drawn with block characters, then the join code
 * and the minutes left. The time is passed in, so the results do not depend on the clock. The
 * drawing is measured after its colour codes are cut off, since only the characters between them
 * take up room on the screen.
 */
#include "remote/host/invite_qr.h"

#include <gmock/gmock.h>

#include "base/text.h"
#include "tests/support/results.h"

namespace pelko::host {
namespace {

using testing::HasSubstr;

// Sets both foreground and background, so that the drawing keeps its contrast whatever colours the
// terminal uses.
constexpr std::string_view colours = "\x1b[38;5;16;48;5;231m";
constexpr std::string_view reset = "\x1b[0m";
const Timestamp now = from_unix_ms(1'700'000'000'000);
// 600,000 ms after `now`, which is the "Expires in 10 min" expected below.
const auto expiry = static_cast<std::uint64_t>(unix_ms(now) + 600'000);

/// The lines of the drawing, each without its colours and reset.
std::vector<std::u32string> drawing_lines(const std::string& text) {
    std::vector<std::u32string> lines;
    for (const auto line : text::split(text, "\n")) {
        // Leaves out the line with the code and the blank ones, which carry no colours.
        if (!line.starts_with(colours)) continue;
        EXPECT_TRUE(line.ends_with(reset));
        // Turned into code points, because a block character takes three bytes in UTF-8 but one
        // column on the screen.
        lines.push_back(text::to_chars(
            line.substr(colours.size(), line.size() - colours.size() - reset.size())));
    }
    return lines;
}

TEST(InviteQr, TakesOnlyEightLettersOrDigits) {
    // A dash, seven letters, nine letters, a letter outside ASCII and a space. "ABCDÉFG" has seven
    // letters but eight bytes, so a check that only counted bytes would let it through.
    for (const std::string_view code :
         {"ABCD-EFGH", "ABCDEFG", "ABCDEFGHJ", "ABCDÉFG", "ABCD EFG"}) {
        EXPECT_EQ(test::error_of(invite_qr_text(code, "x", expiry, now)), "Invalid code") << code;
    }
    // Small letters are accepted, and shown as capitals in two groups of four.
    const auto text = test::must(invite_qr_text("abcdefgh", "x", expiry, now));
    EXPECT_THAT(text, HasSubstr("\nCode  ABCD-EFGH   \u00b7   Expires in 10 min\n"));
}

TEST(InviteQr, DrawsTwoRowsALineInsideAQuietZone) {
    // Version 1 is 21 modules wide; the longer text needs version 2, 25 wide.
    for (const auto& [invite, width] :
         {std::pair<std::string, size_t>{"pelko", 21}, {std::string(20, 'x'), 25}}) {
        const auto text = test::must(invite_qr_text("ABCDEFGH", invite, expiry, now));
        ASSERT_TRUE(text.starts_with("\n" + std::string(colours)));
        const auto lines = drawing_lines(text);
        // The quiet zone adds 4 modules on each side. Width 21 gives 29 rows, and two rows a line
        // rounded up make 15 lines; width 25 gives 33 rows and 17 lines.
        ASSERT_EQ(lines.size(), (width + 9) / 2) << invite;
        for (const auto& line : lines) EXPECT_EQ(line.size(), width + 8);
        // Four quiet rows at two a line leave two blank lines at the top. At the bottom the odd
        // last row still takes a line of its own, which also leaves two.
        for (const size_t blank : {size_t{0}, size_t{1}, lines.size() - 2, lines.size() - 1}) {
            EXPECT_EQ(lines[blank], std::u32string(width + 8, U' ')) << blank;
        }
        // The finder pattern's first two rows: dark, and dark only at both of its ends.
        EXPECT_EQ(lines[2].substr(4, 7), U"\u2588\u2580\u2580\u2580\u2580\u2580\u2588");
    }
}

TEST(InviteQr, CountsWholeMinutesUpwards) {
    const auto shown = [](std::int64_t left_ms) {
        const auto at = static_cast<std::uint64_t>(unix_ms(now) + left_ms);
        const auto text = test::must(invite_qr_text("ABCDEFGH", "x", at, now));
        return std::string(text.substr(text.find("Expires in ")));
    };
    // An invite that has already expired shows 0, not a negative number.
    EXPECT_EQ(shown(-60'000), "Expires in 0 min\n");
    EXPECT_EQ(shown(60'000), "Expires in 1 min\n");
    // One millisecond over a minute already counts as two.
    EXPECT_EQ(shown(60'001), "Expires in 2 min\n");
}

TEST(InviteQr, RefusesAnInviteTooLongForAnyVersion) {
    // The character \x01 is in neither of the compact numeric or alphanumeric sets, so each one
    // takes a whole byte, and 3000 bytes are more than the largest QR version holds.
    const auto outcome = invite_qr_text("ABCDEFGH", std::string(3000, '\x01'), expiry, now);
    EXPECT_THAT(test::error_of(outcome),
                testing::StartsWith("could not make a QR code of the invite: "));
}

}  // namespace
}  // namespace pelko::host
