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
    token = text::trim_end(text::trim(token, U"\"'*,;<>`"), U"\"'*,;<>`!.:?");
    const bool is_ipv6_address = token.starts_with("[::1]:") || token.ends_with("://[::1]");
    return is_ipv6_address ? token : text::trim(token, U"[]");
}

std::optional<Path> path_named(std::string_view token, const std::optional<Path>& folder) {
    if (token.contains("://")) return media_file_url_path(token);
    if (token.starts_with('/')) return token;
    if (const auto in_home = text::strip_prefix(token, "~/")) {
        const auto home = environment_variable("HOME");
        return home ? std::optional(Path(*home) / *in_home) : std::nullopt;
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
    if (!token.contains('.')) return std::nullopt;
    const auto path = path_named(token, folder);
    if (!path || !is_previewable(*path)) return std::nullopt;
    return open_link("file:" + path->string(), path->filename().native());
}

}  // namespace

std::vector<Link> preview_links(std::string_view message, const std::optional<Path>& folder) {
    std::vector<Link> links;
    const auto add = [&](std::optional<Link> link) {
        if (link && !contains(links, link->id, &Link::id)) links.push_back(*std::move(link));
    };
    for (auto [part, is_code] : messages::split_code_spans(message)) {
        // A code span of several words may name one file, as `my notes.md` does, and none of the
        // files that its words would name alone; an address may be any of its words.
        const bool holds_words = is_code && text::trim(part).find_first_of(" \t") != part.npos;
        const auto whole = holds_words ? preview_link(text::trim(part), folder) : std::nullopt;
        if (whole) part = {};
        add(whole);
        while (!part.empty() && links.size() < most_links) {
            const auto token = without_punctuation(messages::take_token(part, "()"));
            if (!holds_words || preview_link_target(token)) add(preview_link(token, folder));
        }
    }
    if (links.size() > most_links) links.resize(most_links);
    return links;
}

std::optional<std::string> preview_link_target(std::string_view text) {
    if (auto local = messages::parse_web_link(text)) return local;
    // That knows plain http only, but the same hosts and ports count with https.
    const auto secure = text::strip_prefix(text, "https://");
    if (!secure || !messages::parse_web_link(fmt::format("http://{}", *secure)))
        return std::nullopt;
    return std::string(text);
}

}  // namespace pelko::deck
