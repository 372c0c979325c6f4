/*
 * Turns the words of a message into links that open a local web address or an existing document. A
 * part of the message is first tried as one file name with spaces in it, then token by token; both
 * ways end in `preview_link`, which tries an address before a path. Nothing is kept between calls,
 * but the disk is read, so the same message can give other links once files come or go.
 * `file_naming_spans` uses the same whole-span test, so the two agree on which spans name one
 * file.
 */
#include "core/deck/previews.h"

#include "base/environment.h"
#include "base/files.h"
#include "base/text.h"
#include "base/url.h"
#include "base/utility.h"
#include "core/messages/prose.h"
#include "core/messages/web_links.h"

namespace pelko::deck {
namespace {

constexpr size_t most_links = 3;
constexpr size_t longest_label_chars = 34;

Link open_link(std::string id, std::string_view name) {
    return {std::move(id),
            messages::shorten_with_ellipsis(fmt::format("Open {}", name), longest_label_chars)};
}

std::string_view without_punctuation(std::string_view token) {
    // Sentence marks go from the end only, so `./notes.md.` keeps its leading dot and becomes
    // `./notes.md`.
    token = text::trim_end(text::trim(token, U"\"'*,;<>`"), U"\"'*,;<>`!.:?");
    const bool is_ipv6_address = token.starts_with("[::1]:") || token.ends_with("://[::1]");
    return is_ipv6_address ? token : text::trim(token, U"[]");
}

std::optional<Path> path_named(std::string_view token, const std::optional<Path>& folder) {
    if (token.contains("://")) return media_file_url_path(token);
    if (token.starts_with('/')) return token;
    if (const auto in_home = text::strip_prefix(token, "~/")) {
        const auto home = home_folder();
        return home ? std::optional(*home / *in_home) : std::nullopt;
    }
    while (token.starts_with("./")) token.remove_prefix(2);
    return folder ? std::optional(*folder / token) : std::nullopt;
}

bool is_previewable(const Path& path) {
    return is_one_of(paths::path_extension(path).value_or(""),
                     {"md", "markdown", "htm", "html", "txt", "csv", "json", "pdf", "png", "jpg",
                      "jpeg", "gif", "svg", "webp", "mp4", "mov"}) &&
           files::is_file(path);
}

std::optional<Link> preview_link(std::string_view token, const std::optional<Path>& folder) {
    if (const auto address = preview_link_target(token)) {
        return open_link("url:" + *address,
                         text::trim_end(text::split_first(*address, "://")->after, U"/"));
    }
    // A previewable file needs an extension, so a word without a dot is dropped before the disk is
    // asked.
    if (!token.contains('.')) return std::nullopt;
    const auto path = path_named(token, folder);
    if (!path || !is_previewable(*path)) return std::nullopt;
    return open_link("file:" + path->string(), path->filename().native());
}

/// The link to the one file that a code span of several words names as a whole, as `my notes.md`
/// does; its words then name no files of their own.
std::optional<Link> file_span_link(const messages::TextPart& part,
                                   const std::optional<Path>& folder) {
    const auto span = text::trim(part.text);
    if (!part.is_code || span.find_first_of(" \t") == span.npos) return std::nullopt;
    auto link = preview_link(span, folder);
    return link && link->id.starts_with("file:") ? link : std::nullopt;
}

}  // namespace

std::vector<Link> preview_links(std::string_view message, const std::optional<Path>& folder) {
    std::vector<Link> links;
    // Ids are compared, not the words: `./a.md` and `a.md` lead to the same path and give one
    // link.
    const auto add = [&](std::optional<Link> link) {
        if (link && !contains(links, link->id, &Link::id)) links.push_back(*std::move(link));
    };
    for (auto part : messages::split_code_spans(message)) {
        if (auto whole = file_span_link(part, folder)) {
            add(std::move(whole));
            continue;
        }
        while (!part.text.empty() && links.size() < most_links) {
            add(preview_link(without_punctuation(messages::take_token(part.text, "()")), folder));
        }
    }
    // A whole span is added without a look at the count, so more than three links can have
    // gathered by now.
    if (links.size() > most_links) links.resize(most_links);
    return links;
}

std::vector<std::string_view> file_naming_spans(std::string_view message,
                                                const std::optional<Path>& folder) {
    std::vector<std::string_view> spans;
    for (const auto part : messages::split_code_spans(message)) {
        // The span goes back untrimmed, as a view into `message`, which has to outlive the result.
        if (file_span_link(part, folder)) spans.push_back(part.text);
    }
    return spans;
}

std::optional<std::string> preview_link_target(std::string_view text) {
    if (auto local = messages::parse_web_link(text)) return local;
    // That knows plain http only, but the same hosts and ports count with https.
    const auto secure = text::strip_prefix(text, "https://");
    if (!secure || !messages::parse_web_link(fmt::format("http://{}", *secure)))
        return std::nullopt;
    // The http form served only the test; the text goes back with its https.
    return std::string(text);
}

}  // namespace pelko::deck
