#include "core/messages/digest.h"

#include <algorithm>
#include <unordered_set>

#include "base/text.h"
#include "base/url.h"
#include "base/utility.h"
#include "core/messages/embeds.h"
#include "core/messages/markdown.h"
#include "core/messages/prose.h"
#include "core/messages/web_links.h"

namespace pelko::messages {
namespace {

constexpr size_t most_chips = 4;
constexpr size_t longest_text_chars = 6000;
constexpr std::string_view github_prefix = "https://github.com/";

std::string_view short_host(std::string_view url) {
    if (const auto halves = text::split_first(url, "://")) url = halves->after;
    const auto host = url.substr(0, url.find_first_of("/?#"));
    return text::strip_prefix(host, "www.").value_or(host);
}

/// The address of a pull request or an issue.
struct GitHubLink {
    ChipKind kind;
    std::string repository;
    std::string label;
};

std::optional<GitHubLink> parse_github_link(std::string_view url) {
    const auto path = text::strip_prefix(url, github_prefix);
    if (!path) return std::nullopt;
    const auto segments = text::split(path->substr(0, path->find_first_of("?#")), "/");
    if (segments.size() < 4 || !is_one_of(segments[2], {"pull", "issues"})) return std::nullopt;
    const auto number = segments[3];
    if (number.empty() || !std::ranges::all_of(number, text::is_ascii_digit)) return std::nullopt;

    const bool is_pull = segments[2] == "pull";
    return GitHubLink{.kind = is_pull ? ChipKind::Pr : ChipKind::Issue,
                      .repository = fmt::format("{}/{}", segments[0], segments[1]),
                      .label = fmt::format("{} #{}", is_pull ? "PR" : "Issue", number)};
}

std::string short_label(std::string_view url) {
    const auto github = parse_github_link(url);
    return github ? github->label : std::string(short_host(url));
}

bool is_commit_hash(std::string_view token) {
    return token.size() >= 7 && token.size() <= 40 &&
           token.find_first_not_of("0123456789abcdef") == token.npos &&
           std::ranges::any_of(token, text::is_ascii_digit) &&
           std::ranges::any_of(token, text::is_ascii_letter);
}

bool is_source_file(std::string_view token) {
    const auto halves = text::split_last(token, ".");
    if (!halves) return false;
    const auto is_path_byte = [](char c) {
        return text::is_ascii_alphanumeric(c) || std::string_view("-./_").contains(c);
    };
    return is_one_of(halves->after,
                     {"rs",   "ts",   "tsx",    "js",  "jsx",  "mjs",  "py",  "go", "rb",
                      "java", "kt",   "swift",  "c",   "h",    "cpp",  "cs",  "md", "json",
                      "toml", "yaml", "yml",    "css", "scss", "html", "sql", "sh", "txt",
                      "lock", "vue",  "svelte", "php", "ex",   "dart", "xml"}) &&
           std::ranges::all_of(halves->before, is_path_byte) &&
           std::ranges::any_of(halves->before, text::is_ascii_letter);
}

/// Gathers a digest's chips, one for each label.
class ChipCollector {
public:
    explicit ChipCollector(MessageDigest& digest) : digest_(digest) {}

    void offer_link(std::string_view url) {
        offer(ChipKind::Link, short_host(url), url, std::string(url));
    }

    /// Local addresses are left to the message's web links, which have them in their full form.
    void offer_url(std::string_view url) {
        if (const auto github = parse_github_link(url)) {
            if (repository_.empty()) repository_ = github->repository;
            offer(github->kind, github->label, fmt::format("{} · {}", github->repository, url),
                  std::string(url));
        } else if (is_web_url(url) && !parse_web_link(url)) {
            offer_link(url);
        }
    }

    void offer_commits_and_files(std::string_view line) {
        while (!line.empty()) offer_token(take_chip_word(line));
    }

private:
    void offer_token(std::string_view token) {
        constexpr size_t short_hash_digits = 8;
        if (is_commit_hash(token)) {
            std::optional<std::string> target;
            if (!repository_.empty()) {
                target = fmt::format("{}{}/commit/{}", github_prefix, repository_, token);
            }
            offer(ChipKind::Commit, token.substr(0, short_hash_digits),
                  fmt::format("Commit {}", token), std::move(target));
        } else if (is_source_file(token)) {
            offer(ChipKind::File, token.substr(token.rfind('/') + 1), token, std::nullopt);
        }
    }

    void offer(ChipKind kind, std::string_view label, std::string_view title,
               std::optional<std::string> target) {
        if (!labels_.emplace(label).second) return;
        if (digest_.chips.size() == most_chips) {
            ++digest_.more_chips;
            return;
        }
        digest_.chips.push_back({.id = fmt::format("chip:{}", digest_.chips.size()),
                                 .kind = kind,
                                 .label = std::string(label),
                                 .title = std::string(title),
                                 .target = std::move(target)});
    }

    MessageDigest& digest_;
    std::unordered_set<std::string> labels_;
    std::string repository_;  ///< Of the first pull request or issue; commits link into it.
};

/// The page opens "HTTPS://…" as "https://…".
std::string with_lower_scheme(std::string_view url) {
    const auto scheme = url.substr(0, url.find(':'));
    return text::ascii_lower(scheme) + std::string(url.substr(scheme.size()));
}

/// The label as the page draws it inside a link: the links in it are text there.
std::string shown_label(std::string_view label) {
    auto shown = with_link_labels(label, 1);
    return shown.starts_with("http") ? std::string(short_label(shown)) : shown;
}

/// The addresses that a line's rewriting offers as chips, in order, kept until the line is done.
using Offers = std::vector<std::string>;

/// Each web link becomes its label, and its target a chip. Another link stays as it is written:
/// the page shows it as its label with the target in a tooltip, and opens nothing.
std::string shorten_markdown_links(std::string_view piece, Offers& offers) {
    std::string shortened;
    for (const auto& link : markdown_links(piece)) {
        shortened += link.before;
        if (is_web_target(link.target)) {
            offers.push_back(with_lower_scheme(link.target));
            shortened += shown_label(link.label);
        } else {
            shortened += link.source;
        }
        piece = link.after;
    }
    return shortened.append(piece);
}

std::string shorten_pieces(const MarkdownLine& line, Offers& offers) {
    std::vector<std::string> pieces;
    for (const auto piece : link_pieces(line))
        pieces.push_back(shorten_markdown_links(piece, offers));
    return text::join(pieces, "|");
}

/// A label in place of its link may make a new link with what stands beside it, as
/// "[[a]](https://a.example)(https://b.example)" does, or show a link that was nested too deep
/// to be read; a few more passes take those too. Any that still stand then keep their chips.
std::string shorten_line_links(const MarkdownLine& line, Offers& offers) {
    constexpr int most_passes = 8;
    if (!line.text.contains("](")) return line.text;
    MarkdownLine shortened{.text = line.text, .is_table_row = line.is_table_row};
    for (int pass = 0; pass < most_passes; ++pass) {
        auto next = shorten_pieces(shortened, offers);
        if (!next.contains("](") || next == shortened.text) return next;
        shortened.text = std::move(next);
    }
    for (const auto piece : link_pieces(shortened)) {
        for (const auto& link : markdown_links(piece)) {
            if (is_web_target(link.target)) offers.push_back(with_lower_scheme(link.target));
        }
    }
    return std::move(shortened.text);
}

/// A word such as "(https://example.com)," taken apart.
struct BareAddress {
    size_t parentheses;
    std::string_view url;
    std::string_view tail;
};

std::optional<BareAddress> parse_bare_address(std::string_view word) {
    const auto rest = text::trim_start(word, U"<(");
    if (!rest.starts_with("http://") && !rest.starts_with("https://")) return std::nullopt;
    const auto url = text::trim_end(rest, U">,.!)?'\"*:;");
    return BareAddress{
        .parentheses = size_t(std::ranges::count(word.substr(0, word.size() - rest.size()), '(')),
        .url = url,
        .tail = text::trim_start(rest.substr(url.size()), U">")};
}

void drop_trailing_colons(std::string& line) {
    for (size_t size = 0; size != line.size();) {
        size = line.size();
        line.resize(text::trim_end(text::trim_end(line), U":").size());
    }
}

/// An address that ends the line or follows a colon goes, since its chip says as much. One that is
/// part of the sentence becomes its short label.
std::string shorten_bare_addresses(std::string_view line, Offers& offers) {
    std::string shortened;
    while (!line.empty()) {
        const auto word = line.substr(0, line.find(' '));
        const auto following = text::trim_start(line.substr(word.size()), U" ");
        const auto gap = line.substr(word.size(), line.size() - word.size() - following.size());
        line = following;

        const auto address = parse_bare_address(word);
        if (!address) {
            shortened.append(word).append(gap);
            continue;
        }
        offers.push_back(std::string(address->url));
        if (following.empty() || text::trim_end(shortened).ends_with(':')) {
            drop_trailing_colons(shortened);
            shortened.append(text::trim_start(address->tail, U")"));
            if (!following.empty()) shortened += ' ';
        } else {
            shortened.append(address->parentheses, '(').append(short_label(address->url));
            shortened.append(address->tail).append(gap);
        }
    }
    return shortened;
}

/// The chips of the web links that a line, kept as written, shows.
Offers offers_of(std::string_view line) {
    Offers offers;
    for (const auto& link : drawn_links(line)) {
        if (!is_web_target(link.target)) continue;
        offers.push_back(with_lower_scheme(link.target));
    }
    return offers;
}

/// The line with its links and addresses shortened, as far as that draws no link that the line
/// does not: else it keeps its addresses, or else it stays as it was written. The addresses that
/// it offers become chips.
std::string shorten_line(const MarkdownLine& line, ChipCollector& chips) {
    Offers link_offers;
    auto without_links = shorten_line_links(line, link_offers);
    Offers address_offers;
    auto shortened = shorten_bare_addresses(without_links, address_offers);

    const auto offer_all = [&](const Offers& offers) {
        for (const auto& url : offers) chips.offer_url(url);
    };
    if (draws_only_links_of(line.text, shortened)) {
        offer_all(link_offers);
        offer_all(address_offers);
        return shortened;
    }
    if (draws_only_links_of(line.text, without_links)) {
        offer_all(link_offers);
        offer_all(offers_of(without_links));
        return without_links;
    }
    offer_all(offers_of(line.text));
    return line.text;
}

std::string shorten_addresses(std::string_view message, ChipCollector& chips) {
    std::string shortened;
    for (const auto& line : markdown_lines(message)) {
        shortened += line.is_code ? line.text : shorten_line(line, chips);
        shortened += '\n';
    }
    return shortened;
}

}  // namespace

MessageDigest build_digest(std::string_view message) {
    const auto prose = strip_agent_embeds(message);
    MessageDigest digest{.web_links = extract_web_links(prose)};
    ChipCollector chips(digest);
    for (const auto& link : digest.web_links) {
        if (parse_web_link(link.url)) chips.offer_link(link.url);
    }

    auto shortened = shorten_addresses(prose, chips);
    // Lines that each keep to their own links may still change how the lines after them read.
    if (!draws_only_links_of(prose, shortened)) shortened = prose;
    for (const auto& line : markdown_lines(shortened)) {
        if (!line.is_code) chips.offer_commits_and_files(line.text);
    }

    const auto whole = text::trim(shortened);
    const auto shown = text::first_chars(whole, longest_text_chars);
    digest.text = text::trim_end(shown);
    if (shown.size() < whole.size()) digest.text += ellipsis;
    return digest;
}

std::string_view take_chip_word(std::string_view& line) {
    return text::trim_end(take_token(line, "\"'(),[]`{}"), U".!:;?");
}

}  // namespace pelko::messages
