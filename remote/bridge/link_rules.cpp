/*
 * Sorts a link into refused, plain or special from its address alone. link_preview_target has
 * libcurl split the text, turns away addresses with unwanted parts or host names, asks the
 * public-suffix list whether the host is a site of its own, and leaves the path to
 * special_or_plain. Both libraries are opened at run time, and when either is missing every link
 * is refused. The address checks at the end also stand alone for other callers.
 */
#include "remote/bridge/link_rules.h"

#include <arpa/inet.h>
#include <libpsl.h>

#include <array>
#include <memory>
#include <ranges>

#include "base/http/curl.h"
#include "base/shared_library.h"

namespace pelko::bridge {
namespace {

using http::curl;
using Url = std::unique_ptr<CURLU, decltype([](CURLU* url) { curl().url_cleanup(url); })>;
using CurlText = std::unique_ptr<char, decltype([](char* text) { curl().free(text); })>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    const CURLUcode code = curl().url_get(url, part, &text, flags);
    // Takes ownership before the result is checked, so that libcurl's text is freed on every way
    // out.
    const CurlText owned{text};
    if (code != CURLUE_OK || !owned) return std::nullopt;
    return std::string(owned.get());
}

// Changes ASCII letters only and ignores the locale, so host names and path words compare alike on
// every computer.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
    std::string result(text);
    std::ranges::transform(result, result.begin(), ascii_lower);
    return result;
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

/// The public-suffix library, opened with the first link that needs it, as libcurl is.
#define PELKO_PSL_FUNCTIONS(X)                        \
    X(latest, psl_latest)                             \
    X(builtin, psl_builtin)                           \
    X(registrable_domain, psl_registrable_domain)     \
    X(unregistrable_domain, psl_unregistrable_domain) \
    X(is_public_suffix2, psl_is_public_suffix2)
PELKO_LIBRARY_TABLE(Psl, "libpsl.so.5", PELKO_PSL_FUNCTIONS);

/// The system's edition of the public-suffix list, or the one built into the library; none
/// without the library.
const psl_ctx_t* suffix_list() {
    // Looked up once and kept for the life of the process. A null from a library that did not open
    // is kept too, so links stay refused until a restart.
    static const psl_ctx_t* const list = []() -> const psl_ctx_t* {
        if (!Psl::opened()) return nullptr;
        const psl_ctx_t* latest = Psl::opened()->latest(nullptr);
        return latest ? latest : Psl::opened()->builtin();
    }();
    return list;
}

/// Whether the name is a registrable domain under a suffix of the list's ICANN section.
bool is_own_registrable_domain(const std::string& name) {
    const psl_ctx_t* list = suffix_list();
    if (!list) return false;
    const char* registrable = Psl::opened()->registrable_domain(list, name.c_str());
    // For "blog.example.com" the library answers "example.com", which differs, so subdomains fail
    // here. A bare suffix such as "co.uk" has no registrable domain and gives null.
    if (!registrable || registrable != name) return false;
    const char* suffix = Psl::opened()->unregistrable_domain(list, name.c_str());
    // Asking for the ICANN section turns away names under suffixes that private companies
    // registered. Without the no-star flag, any unknown last label would count as a suffix, and a
    // local name like "printer.lan" would pass.
    return suffix &&
           Psl::opened()->is_public_suffix2(list, suffix, PSL_TYPE_ICANN | PSL_TYPE_NO_STAR_RULE);
}

/// Sign-in, reset, invitation and unsubscribe steps are never fetched.
bool has_blocked_segment(const std::vector<std::string>& segments) {
    static constexpr std::array blocked{
        "auth",   "oauth",   "login",   "reset",    "token",      "signin",     "invite",
        "verify", "sign-in", "private", "password", "magic-link", "unsubscribe"};
    // Whole segments are compared, without regard to case: "/Login" is blocked, while
    // "/login-help" is not.
    return std::ranges::any_of(segments, [](const std::string& segment) {
        const std::string lower = lowered(segment);
        return std::ranges::find(blocked, lower) != blocked.end();
    });
}

std::vector<std::string> path_segments(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    std::vector<std::string> segments;
    for (const auto segment : std::views::split(path, '/')) {
        segments.emplace_back(segment.begin(), segment.end());
    }
    // The path "/" splits into nothing, so one empty segment stands in for it. Callers may
    // therefore read segments[0] without a check. A trailing slash adds an empty segment, so
    // "/watch/" counts as two.
    if (segments.empty()) segments.emplace_back();
    return segments;
}

bool is_digits(std::string_view text, size_t most) {
    return !text.empty() && text.size() <= most && std::ranges::all_of(text, is_ascii_digit);
}

/// The table of shapes that show a picture of their own, and the query that each allows.
LinkTarget special_or_plain(const WebAddress& link, const std::string& site,
                            const std::vector<std::string>& segments, const PreviewSites& sites) {
    const auto special = [&](PreviewTarget target) -> LinkTarget {
        return LinkSpecial{link.host, std::move(target)};
    };
    const bool has_query = link.query.has_value();
    const size_t count = segments.size();
    const auto video_id = [](std::string_view text) {
        return text.size() == 11 && is_id_text(text);
    };

    if (site == sites.video_short_host && count == 1) {
        // The video sites come before the general query check below because their rules on queries
        // differ. A path here that is no video id falls through and ends as a plain link.
        if (has_query) return LinkRefused{};
        if (video_id(segments[0])) return special(preview::Video{segments[0]});
    }
    if (site == sites.video_host && count == 1) {
        const std::string_view query = link.query ? std::string_view(*link.query) : "";
        // The 13 characters are "v=" and an id of 11. "v=abcdefghijk" passes, but
        // "v=abcdefghijk&t=5" has 17 and is refused by the query check that follows.
        if (segments[0] == "watch" && query.size() == 13 && query.starts_with("v=") &&
            video_id(query.substr(2))) {
            return special(preview::Video{std::string(query.substr(2))});
        }
        if (has_query) return LinkRefused{};
    }
    if (site == sites.video_host && count == 2) {
        if (has_query) return LinkRefused{};
        if (segments[0] == "shorts" && video_id(segments[1])) {
            return special(preview::Video{segments[1]});
        }
    }
    // From here on no shape allows a query, on any site, so the remaining cases need not look at
    // it.
    if (has_query) return LinkRefused{};
    if (site == sites.shots_host && count == 2 && segments[0] == "shots" &&
        is_id_text(segments[1]) && is_ascii_digit(segments[1][0])) {
        return special(preview::Page{link.text});
    }
    if (site == sites.posts_host && count == 3 && is_id_text(segments[0]) &&
        segments[0].size() <= 15 && segments[1] == "status" && is_digits(segments[2], 20)) {
        return special(preview::Page{link.text});
    }
    if (site == sites.gallery_host && count == 3 && segments[0] == "gallery" &&
        is_digits(segments[1], std::string::npos) && is_id_text(segments[2])) {
        return special(preview::Page{link.text});
    }
    // A link of no known shape is not refused; it gets the icon of its host.
    return LinkPlain{link.host};
}

}  // namespace

std::optional<WebAddress> parse_web_address(std::string_view text, std::string_view base) {
    if (!http::load_curl()) return std::nullopt;
    const Url url{curl().url()};
    if (!url) return std::nullopt;
    // Lets libcurl parse schemes it cannot fetch, so that the caller judges the scheme instead of
    // seeing a parse failure.
    const unsigned flags = CURLU_NON_SUPPORT_SCHEME;
    // The base has to be set first: libcurl resolves a relative text against the address that the
    // handle already holds.
    if (!base.empty() &&
        curl().url_set(url.get(), CURLUPART_URL, std::string(base).c_str(), flags) != CURLUE_OK) {
        return std::nullopt;
    }
    if (curl().url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), flags) != CURLUE_OK) {
        return std::nullopt;
    }
    WebAddress address;
    auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    auto host = url_part(url.get(), CURLUPART_HOST, CURLU_PUNYCODE);
    auto whole = url_part(url.get(), CURLUPART_URL, CURLU_PUNYCODE | CURLU_NO_DEFAULT_PORT);
    // A host that cannot be put into its "xn--" form makes url_part return nothing, and the whole
    // address is then rejected.
    if (!scheme || !host || host->empty() || !whole) return std::nullopt;
    address.scheme = lowered(*scheme);
    address.host = lowered(*host);
    address.has_user = url_part(url.get(), CURLUPART_USER).has_value() ||
                       url_part(url.get(), CURLUPART_PASSWORD).has_value();
    address.has_port = url_part(url.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT).has_value();
    address.path = url_part(url.get(), CURLUPART_PATH).value_or("/");
    address.query = url_part(url.get(), CURLUPART_QUERY);
    address.fragment = url_part(url.get(), CURLUPART_FRAGMENT);
    // An empty query or fragment still counts as written; the parser forgets a bare "?" or "#".
    const std::string_view written = base.empty() ? text : std::string_view{};
    const size_t hash = written.find('#');
    if (hash != std::string_view::npos && !address.fragment) address.fragment.emplace();
    if (written.substr(0, hash).find('?') != std::string_view::npos && !address.query) {
        address.query.emplace();
    }
    address.text = std::move(*whole);
    return address;
}

bool is_ip_literal(std::string_view host) {
    // libcurl returns IPv6 hosts in brackets, which inet_pton would not accept.
    if (host.starts_with('[')) return true;
    std::array<unsigned char, 16> bytes{};
    const std::string name(host);
    return inet_pton(AF_INET, name.c_str(), bytes.data()) == 1 ||
           inet_pton(AF_INET6, name.c_str(), bytes.data()) == 1;
}

bool is_public_address(std::string_view address) {
    std::string text(address);
    // Takes the bracketed form of a URL host as well as the bare form of a resolved address.
    if (text.starts_with('[') && text.ends_with(']')) text = text.substr(1, text.size() - 2);
    std::array<unsigned char, 16> b{};
    if (inet_pton(AF_INET, text.c_str(), b.data()) == 1) {
        const auto in = [&](unsigned a0, unsigned a1, int bits) {
            const uint32_t value =
                uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
            const uint32_t net = uint32_t(a0) << 24 | uint32_t(a1) << 16;
            return (value >> (32 - bits)) == (net >> (32 - bits));
        };
        const auto in24 = [&](unsigned a0, unsigned a1, unsigned a2) {
            return b[0] == a0 && b[1] == a1 && b[2] == a2;
        };
        return !(b[0] == 0 || b[0] == 10 || in(100, 64, 10) || b[0] == 127 || in(169, 254, 16) ||
                 in(172, 16, 12) || in24(192, 0, 0) || in24(192, 0, 2) || in24(192, 88, 99) ||
                 in(192, 168, 16) || in(198, 18, 15) || in24(198, 51, 100) || in24(203, 0, 113) ||
                 b[0] >= 224);
    }
    // Text that is no address of either family counts as not public, so a caller that passes a
    // host name gets false.
    if (inet_pton(AF_INET6, text.c_str(), b.data()) != 1) return false;
    // Keeps only addresses whose top three bits are 001. This alone rules out loopback, link-local
    // and unique local addresses, and IPv4 addresses mapped into IPv6 such as ::ffff:10.0.0.1.
    if ((b[0] & 0xE0) != 0x20) return false;  // Outside 2000::/3.
    // A third byte of 0 or 1 makes this 2001::/23.
    const bool teredo_and_friends = b[0] == 0x20 && b[1] == 0x01 && b[2] <= 0x01;
    const bool documentation = b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8;
    const bool six_to_four = b[0] == 0x20 && b[1] == 0x02;
    const bool new_documentation = b[0] == 0x3F && b[1] == 0xFF;
    return !(teredo_and_friends || documentation || six_to_four || new_documentation);
}

bool host_labels_valid(std::string_view host) {
    for (const auto label : std::views::split(host, '.')) {
        const std::string_view text(label.begin(), label.end());
        // Two dots in a row, or one at either end, leave an empty label and fail here.
        if (text.empty() || text.size() > 63) return false;
        const auto allowed = [](char c) {
            return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                   c == '-';
        };
        if (!std::ranges::all_of(text, allowed)) return false;
    }
    return true;
}

// Differs from a host label in allowing "_" and in having no upper length; callers add their own
// limits.
bool is_id_text(std::string_view text) {
    const auto allowed = [](char c) {
        return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
               c == '_';
    };
    return !text.empty() && std::ranges::all_of(text, allowed);
}

LinkTarget link_preview_target(std::string_view url, const PreviewSites& sites) {
    const auto link = parse_web_address(url);
    if (!link || is_ip_literal(link->host) || link->scheme != "https") return LinkRefused{};
    // An empty fragment counts as well, so a link that ends in a bare "#" is refused.
    if (link->has_user || link->has_port || link->fragment) return LinkRefused{};
    const std::string& host = link->host;
    // A trailing dot would spell the same host in a second way. International names arrive from
    // the parser in "xn--" form, so this one search catches them however they were typed.
    if (host.ends_with('.') || host.find("xn--") != std::string::npos) return LinkRefused{};
    if (!host_labels_valid(host)) return LinkRefused{};

    const std::string site = host.starts_with("www.") ? host.substr(4) : host;
    if (!is_own_registrable_domain(site)) return LinkRefused{};
    const auto segments = path_segments(link->path);
    if (has_blocked_segment(segments)) return LinkRefused{};
    return special_or_plain(*link, site, segments, sites);
}

}  // namespace pelko::bridge
