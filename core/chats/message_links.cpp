/*
 * Finds things to open in a message and describes each by id, label and target. A message is split
 * into words, each word is freed of punctuation, and what remains is tried first as a web address
 * and then as a file on disk. The id is the target with "url:" or "file:" in front, so
 * `message_link_target` can get the target back from the id alone and check it again.
 */
#include "core/chats/message_links.h"

#include "base/files.h"
#include "base/text.h"
#include "base/url.h"
#include "base/utility.h"
#include "core/messages/prose.h"
#include "core/messages/web_links.h"

namespace pelko::chats {
namespace {

constexpr size_t links_limit = 3;
constexpr size_t label_chars = 34;
constexpr std::string_view viewable_extensions[] = {
    "md",  "markdown", "htm",  "html", "txt", "csv",  "json", "pdf",
    "png", "jpg",      "jpeg", "gif",  "svg", "webp", "mp4",  "mov"};

/// The word without the quoting and the punctuation around it.
std::string_view bare(std::string_view word) {
    word = text::trim_end(text::trim(word, U"\"'*,;<>`"), U"!.:?");
    // Here the brackets belong to the address, as in "[::1]:8080". Elsewhere they are decoration,
    // and "[notes.md]" becomes "notes.md".
    const bool is_ipv6 = word.starts_with("[::1]:") || word.ends_with("://[::1]");
    return is_ipv6 ? word : text::trim(word, U"[]");
}

std::optional<Path> named_path(std::string_view word, const std::optional<Path>& folder,
                               const Path& home) {
    // Has to come before the next check, which rejects every other scheme.
    if (word.starts_with("file://")) return media_file_url_path(word);
    if (word.contains("://")) return std::nullopt;
    if (word.starts_with('/')) return word;
    if (word.starts_with("~/")) return home / word.substr(2);
    while (word.starts_with("./")) word.remove_prefix(2);
    // A relative path means nothing without the chat's folder.
    return folder ? std::optional(*folder / word) : std::nullopt;
}

std::string label_for(std::string_view name) {
    return messages::shorten_with_ellipsis(fmt::format("Open {}", name), label_chars);
}

std::optional<LinkTarget> link_of(std::string_view word, const std::optional<Path>& folder,
                                  const Path& home) {
    if (const auto address = preview_link_target(word)) {
        // The label drops the scheme and closing slashes, so "localhost:3000/" is shown as "Open
        // localhost:3000". The id and the target keep the full address.
        const auto shown = text::trim_end(text::split_first(*address, "://")->after, U"/");
        return LinkTarget{"url:" + *address, label_for(shown), *address};
    }
    // Ordinary words without a dot are dropped before the file system is asked.
    const auto path = word.contains('.') ? named_path(word, folder, home) : std::nullopt;
    if (!path || !contains(viewable_extensions, paths::path_extension(*path).value_or("")) ||
        !files::is_file(*path)) {
        return std::nullopt;
    }
    return LinkTarget{"file:" + path->native(), label_for(path->filename().native()), *path};
}

bool is_port(std::string_view text) {
    // Refuses "0" and "080" for the leading zero, and 65536 because it does not fit in 16 bits.
    return !text.starts_with('0') && text::parse_number<std::uint16_t>(text);
}

}  // namespace

std::vector<LinkTarget> message_links(std::string_view message, const std::optional<Path>& folder,
                                      const Path& home) {
    // Splits a Markdown link into words: "[plan](docs/plan.md)" gives "[plan]" and "docs/plan.md".
    const auto spaced = text::replace_all(text::replace_all(message, "(", " "), ")", " ");
    std::vector<LinkTarget> links;
    for (const auto word : text::words(spaced)) {
        auto link = link_of(bare(word), folder, home);
        // Compared by target, so a file named twice in different ways uses up only one of the
        // three places.
        if (link && !contains(links, link->target, &LinkTarget::target)) links.push_back(*link);
        if (links.size() == links_limit) break;
    }
    return links;
}

std::optional<std::string> preview_link_target(std::string_view text) {
    if (auto address = messages::parse_web_link(text)) return address;
    if (!is_web_url(text)) return std::nullopt;
    const auto rest = text::split_first(text, "://")->after;
    // The authority ends at the first of these characters, or with the text. From
    // "localhost:5173/app?x=1" it is "localhost:5173", with host "localhost" and port "5173". The
    // host is compared whole, so a longer name that begins with "localhost" does not pass.
    const auto authority = rest.substr(0, rest.find_first_of("/?#"));
    const auto host_and_port = text::split_first(authority, ":");
    const auto host = host_and_port ? host_and_port->before : authority;
    if (!is_one_of(host, {"localhost", "127.0.0.1", "0.0.0.0"}) ||
        (host_and_port && !is_port(host_and_port->after))) {
        return std::nullopt;
    }
    return std::string(text);
}

std::optional<std::string> message_link_target(std::string_view link_id) {
    if (const auto address = text::strip_prefix(link_id, "url:"))
        return preview_link_target(*address);
    // An id with neither prefix becomes an empty path, which fails the next check and gives no
    // target.
    const auto path = text::strip_prefix(link_id, "file:").value_or("");
    if (path.starts_with('/') && files::is_file(path)) return std::string(path);
    return std::nullopt;
}

}  // namespace pelko::chats
