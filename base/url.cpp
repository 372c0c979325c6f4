#include "base/url.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/text.h"

namespace pelko {
namespace {

bool is_safe_in_address(char byte) {
    return byte >= '!' && byte <= '~' && !std::string_view(R"("'<>\`)").contains(byte);
}

}  // namespace

bool is_web_url(std::string_view text) {
    auto rest = text::strip_prefix(text, "https://");
    if (!rest) rest = text::strip_prefix(text, "http://");
    if (!rest) return false;
    const auto authority = rest->substr(0, rest->find_first_of("#/?"));
    return !authority.empty() && !authority.contains('@') &&
           std::ranges::all_of(text, is_safe_in_address);
}

std::optional<Path> media_file_url_path(std::string_view text) {
    auto rest = text::strip_prefix(text, "file://").value_or("");
    // Cut before decoding, so that an escaped "%3F" stays part of the file's name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    // The slash after the host is kept: "localhost/a.png" becomes "/a.png". With another host the
    // next check fails.
    if (text::starts_with_ignoring_ascii_case(rest, "localhost/"))
        rest.remove_prefix(rest.find('/'));
    if (!rest.starts_with('/')) return std::nullopt;
    std::string path = percent_decode_path(rest);
    if (path.contains('\0')) return std::nullopt;
    return path;
}

std::optional<std::string> file_uri_to_path(std::string_view uri) {
    const auto encoded = text::strip_prefix(uri, "file://");
    if (!encoded) return std::nullopt;
    auto path = percent_decode_path(*encoded);
    // The mark of a failed decoding. A name that really contains this character is refused too.
    if (path.contains("\uFFFD")) return std::nullopt;
    return path;
}

std::string percent_decode_path(std::string_view text) {
    std::string bytes;
    while (!text.empty()) {
        const auto escaped =
            text.size() >= 3 && text.front() == '%' ? from_hex(text.substr(1, 2)) : std::nullopt;
        bytes += escaped ? escaped->front() : text.front();
        text.remove_prefix(escaped ? 3 : 1);
    }
    return text::lossy_utf8(bytes);
}

std::string percent_encode(std::string_view text, std::string_view keep) {
    std::string encoded;
    for (char byte : text) {
        if (text::is_ascii_alphanumeric(byte) || std::string_view("-._~").contains(byte) ||
            keep.contains(byte)) {
            encoded += byte;
        } else {
            // The cast keeps a signed `char` from printing as a negative number: "é" becomes
            // "%C3%A9".
            encoded += fmt::format("%{:02X}", uint8_t(byte));
        }
    }
    return encoded;
}

}  // namespace pelko
