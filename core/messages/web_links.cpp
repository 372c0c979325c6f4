/*
 * Collects the links of a message that names a server on this computer. extract_web_links walks
 * the lines outside code and hands Markdown links and bare addresses to WebLinkList::add. There
 * parse_web_link brings a local address to one form, by which repeats are found; other
 * destinations stay as written. The list keeps its first local_count_ entries local and stays
 * within a number of links and a budget of bytes.
 */
#include "core/messages/web_links.h"

#include "base/text.h"
#include "base/url.h"
#include "base/utility.h"
#include "core/messages/markdown.h"
#include "core/messages/prose.h"

namespace pelko::messages {
namespace {

constexpr size_t longest_local_link_bytes = 2048;
constexpr size_t most_links = 12;
constexpr size_t list_budget_bytes = 8192;
constexpr size_t longest_label_chars = 120;

std::optional<std::string_view> local_host(std::string_view host) {
    if (text::equals_ignoring_ascii_case(host, "localhost") || host == "0.0.0.0")
        return "localhost";
    if (is_one_of(host, {"127.0.0.1", "[::1]"})) return host;
    return std::nullopt;
}

bool is_port(std::string_view text) {
    // A uint16_t ends at 65535, so "70000" is no port; the test for a leading zero rules out "0"
    // and "080".
    return !text.starts_with('0') && text::parse_number<uint16_t>(text).has_value();
}

bool names_local_server(std::string_view message) {
    const auto lower = text::ascii_lower(message);
    return lower.contains("localhost:") || lower.contains("127.0.0.1:") ||
           lower.contains("0.0.0.0:") || lower.contains("[::1]:");
}

/// A word without the punctuation, brackets and emphasis around an address.
std::string_view address_in(std::string_view word) {
    word = text::trim_start(word, U"<(\"'`*_");
    word = word.substr(0, word.find_first_of("<>\"`"));
    if (word.starts_with('[') && !word.starts_with("[::1]")) word.remove_prefix(1);
    return text::trim_end(word, U".,;:!?'*_)]");
}

void add_bare_addresses(WebLinkList& list, std::string_view prose) {
    while (!prose.empty()) {
        const auto word = take_token(prose);
        if (word.contains(':')) list.add(address_in(word), "");
    }
}

}  // namespace

std::optional<std::string> parse_web_link(std::string_view text) {
    constexpr std::string_view scheme = "http://";
    if (text.size() > longest_local_link_bytes) return std::nullopt;
    const bool has_scheme = text::starts_with_ignoring_ascii_case(text, scheme);
    if (has_scheme) text.remove_prefix(scheme.size());

    const auto authority = text.substr(0, text.find_first_of("/?#"));
    auto host_and_port = text::split_last(authority, ":");
    // After the scheme a port may be missing and becomes 80. A bare "[::1]" needs the extra test,
    // as the split at its last colon would give "[:" and "1]".
    if (has_scheme && (!host_and_port || authority == "[::1]")) host_and_port = {authority, "80"};
    if (!host_and_port) return std::nullopt;

    const auto host = local_host(host_and_port->before);
    const auto port = host_and_port->after;
    if (!host || !is_port(port)) return std::nullopt;

    auto link = fmt::format("{}{}:{}{}", scheme, *host, port, text.substr(authority.size()));
    if (link.size() > longest_local_link_bytes || !is_web_url(link)) return std::nullopt;
    return link;
}

void WebLinkList::add(std::string_view destination, std::string_view label) {
    const auto local = parse_web_link(destination);
    WebLink link{.url = local.value_or(std::string(destination))};
    if (!is_web_url(link.url)) return;
    // A label that only repeats the address is left empty, so that a later mention with other
    // words can still supply one.
    if (text::trim(label) != destination) {
        link.label = text::first_chars(text::trim(label), longest_label_chars);
    }

    if (auto* known = find_by(links_, link.url, &WebLink::url)) {
        if (known->label.empty() && bytes_used() + link.label.size() <= list_budget_bytes) {
            known->label = std::move(link.label);
        }
        return;
    }
    while (local && !has_room_for(link) && links_.size() > local_count_) links_.pop_back();
    // A local link has by now pushed out others from the end, though no local one; if that was not
    // enough, it is dropped too.
    if (!has_room_for(link)) return;
    // Going in at local_count_ keeps local links ahead of the others and in the order they were
    // met.
    links_.insert(local ? links_.begin() + std::ptrdiff_t(local_count_++) : links_.end(),
                  std::move(link));
}

bool WebLinkList::has_room_for(const WebLink& link) const {
    return links_.size() < most_links &&
           bytes_used() + link.url.size() + link.label.size() <= list_budget_bytes;
}

size_t WebLinkList::bytes_used() const {
    size_t bytes = 0;
    for (const auto& link : links_) bytes += link.url.size() + link.label.size();
    return bytes;
}

std::vector<WebLink> extract_web_links(std::string_view message) {
    if (!names_local_server(message)) return {};
    WebLinkList list;
    for (const auto& line : markdown_lines(message)) {
        if (line.is_code) continue;
        for (auto piece : link_pieces(line)) {
            for (const auto& link : markdown_links(piece)) {
                // Each round takes the text before a link, then the link; what follows the last
                // one is left in piece for the call after the loop.
                add_bare_addresses(list, link.before);
                list.add(text::trim(link.target, U"<>"), with_link_labels(link.label, 1));
                piece = link.after;
            }
            add_bare_addresses(list, piece);
        }
    }
    return list.links();
}

}  // namespace pelko::messages
