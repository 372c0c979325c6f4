/*
 * Turns an invite into text that a terminal shows as a scannable QR code. `invite_qr_text` checks
 * the short code first, then `encode` has libqrencode build the symbol, `Modules` reads it with a
 * light border around it, and `drawing` packs two rows of modules into each line of text. Nothing
 * is kept between calls, and a failure comes back as a `Result`.
 */
#include "remote/host/invite_qr.h"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/text.h"
#include "remote/relay/join_codes.h"

namespace pelko::host {
namespace {

constexpr int quiet_modules = 4;
/// One more below, so that the last line's lower half is light too.
constexpr int quiet_rows_below = 5;
constexpr size_t code_length = 8;
// Black on white from the fixed part of the 256-colour palette, as themes commonly redefine the
// first 16 colours.
constexpr std::string_view colours = "\x1b[38;5;16;48;5;231m";
constexpr std::string_view reset = "\x1b[0m";
constexpr std::string_view full_block = "\u2588";
constexpr std::string_view upper_half = "\u2580";
constexpr std::string_view lower_half = "\u2584";

struct FreeCode {
    void operator()(QRcode* code) const { QRcode_free(code); }
};
using QrCode = std::unique_ptr<QRcode, FreeCode>;

bool is_plain_code(std::string_view code) {
    return code.size() == code_length && std::ranges::all_of(code, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
           });
}

/// Level M in the smallest version that holds it, split into the segments that make it shortest.
Result<QrCode> encode(std::string_view text) {
    // Cleared so that an old error is not taken for the reason of a failure below.
    errno = 0;
    // A C string would end at the first NUL and cut the invite short, so such text goes in as
    // bytes with its length.
    const bool has_nul = text.find('\0') != std::string_view::npos;
    QRcode* code =
        has_nul ? QRcode_encodeData(static_cast<int>(text.size()),
                                    reinterpret_cast<const unsigned char*>(text.data()), 0,
                                    QR_ECLEVEL_M)
                : QRcode_encodeString(std::string(text).c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code) {
        const std::string reason =
            errno == ERANGE ? "the invite is too long" : std::strerror(errno ? errno : EINVAL);
        return fail("could not make a QR code of the invite: {}", reason);
    }
    return QrCode(code);
}

class Modules {
public:
    explicit Modules(const QRcode& code) : code_(code) {}

    int width() const { return code_.width; }
    /// Outside the code lies the quiet zone, which is light.
    bool is_dark(int row, int column) const {
        if (row < 0 || column < 0 || row >= width() || column >= width()) return false;
        return code_.data[row * width() + column] & 1;
    }

private:
    // Only borrowed: the `QRcode` must outlive this object.
    const QRcode& code_;
};

std::string_view character(bool upper, bool lower) {
    if (upper && lower) return full_block;
    if (upper) return upper_half;
    if (lower) return lower_half;
    return " ";
}

/// Each line shows two rows of modules.
std::string drawing(const Modules& modules) {
    const int width = modules.width();
    // A width of 21 gives (21 + 4 + 5) / 2 = 15 lines, which cover rows -4 to 25.
    const int lines = (width + quiet_modules + quiet_rows_below) / 2;
    std::string text;
    for (int line = 0; line < lines; ++line) {
        const int upper = 2 * line - quiet_modules;
        text += colours;
        for (int column = -quiet_modules; column < width + quiet_modules; ++column) {
            text += character(modules.is_dark(upper, column), modules.is_dark(upper + 1, column));
        }
        // Reset before the line break, so that the white background does not run on past the code.
        text += reset;
        text += '\n';
    }
    return text;
}

std::int64_t minutes_left(std::uint64_t expires_at, Timestamp now) {
    const auto left = static_cast<std::int64_t>(expires_at) - unix_ms(now);
    constexpr std::int64_t minute_ms = 60'000;
    // Rounded up: 60,001 ms left shows as 2 minutes and 1 ms as 1, so 0 means expired.
    return left <= 0 ? 0 : (left + minute_ms - 1) / minute_ms;
}

}  // namespace

Result<std::string> invite_qr_text(std::string_view code, std::string_view invite,
                                   std::uint64_t expires_at, Timestamp now) {
    if (!is_plain_code(code)) return fail("Invalid code");
    const QrCode qr = TRY(encode(invite));
    return fmt::format("\n{}\nCode  {}   \u00b7   Expires in {} min\n", drawing(Modules(*qr)),
                       relay::display_join_code(code), minutes_left(expires_at, now));
}

}  // namespace pelko::host
