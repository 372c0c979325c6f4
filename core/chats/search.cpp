/*
 * Matches texts against the words of a query and cuts the ordered chat list into pages. The words
 * are lowered once, when SearchTerms is made, and the texts as they are searched. For a page, each
 * chat becomes a Position, those not behind the cursor are dropped, and only as many as the page
 * holds are sorted. The last Position is written out as the next cursor, so nothing is kept
 * between calls.
 */
#include "core/chats/search.h"

#include <cstring>

#include "base/encoding.h"
#include "base/hash.h"
#include "base/text.h"
#include "base/time.h"

namespace pelko::chats {
namespace {

constexpr size_t snippet_chars = 90;
constexpr size_t snippet_lead_chars = 30;

bool holds(std::string_view text, std::string_view term) {
    // Several times faster than `contains` on prose, where a term's first letter is everywhere. An
    // empty view may have no address, which memmem must not be given.
    if (term.empty()) return true;
    if (text.size() < term.size()) return false;
    return ::memmem(text.data(), text.size(), term.data(), term.size()) != nullptr;
}

/// A term has no white space, so it never runs across two texts and each is searched alone. Most
/// are plain ASCII, which needs no lowered copy.
bool holds_in_any_case(std::string_view text, std::string_view term) {
    // The term must be in lower case already, as the constructor of SearchTerms makes it; only the
    // text is lowered here, byte by byte if it is ASCII.
    if (!text::is_ascii(text)) return holds(text::to_lower(text), term);
    if (term.empty()) return true;
    return !std::ranges::search(text, term, {}, [](char byte) {
                return text::ascii_lower(byte);
            }).empty();
}

/// A place in the order of the chat list. As text, it is a cursor.
struct Position {
    std::uint8_t rank;
    std::int64_t time_ms;
    std::string_view id;

    // The times are swapped between the two sides, so that within a rank the later time comes
    // first. Equal times are ordered by id, which gives chats with different ids a fixed order
    // that a cursor can resume.
    bool operator<(const Position& other) const {
        return std::tie(rank, other.time_ms, id) < std::tie(other.rank, time_ms, other.id);
    }
};

// The values are the order of the list and are also written into cursors, so renumbering them
// changes what a cursor already handed out means.
enum Rank : std::uint8_t { needs_you_rank, working_rank, settled_rank, helper_rank };

Rank rank_of(const ChatPlace& chat) {
    // Tested before the state: a chat that an agent started stays in the last group even when it
    // needs the user.
    if (chat.started_by_agent) return helper_rank;
    if (chat.state == SessionState::NeedsYou) return needs_you_rank;
    return chat.state == SessionState::Working ? working_rank : settled_rank;
}

Position position_of(const ChatPlace& chat) {
    const auto time = parse_rfc3339(chat.last_active);
    // A time that cannot be parsed puts the chat at the end of its rank.
    return {rank_of(chat), time ? unix_ms(*time) : INT64_MIN, chat.id};
}

// Reads "2:1700000000000:abc" as rank, milliseconds and id; the id is all that follows the second
// colon. A time such as "2024-05-01T10:00:00Z" has two colons too, but "2024-05-01T10" is no
// number, so it falls through to the date parser. The id is a view into the cursor's text, which
// must outlive the Position.
std::optional<Position> parse_cursor(std::string_view cursor) {
    const auto first = text::split_first(cursor, ":");
    if (const auto second = first ? text::split_first(first->after, ":") : std::nullopt) {
        const auto rank = text::parse_decimal<std::uint8_t>(first->before);
        const auto time_ms = text::parse_decimal<std::int64_t>(second->before);
        if (rank && time_ms) return Position{*rank, *time_ms, second->after};
    }
    const auto time = parse_rfc3339(cursor);
    if (!time) return std::nullopt;
    // This id sorts behind ordinary ones, so chats of exactly that time are left out. What follows
    // are the settled chats from before it, then those started by agents, whatever their time.
    return Position{settled_rank, unix_ms(*time), "\U0010FFFF"};
}

}  // namespace

SearchTerms::SearchTerms(std::string_view query) {
    for (const auto word : text::words(query)) terms_.push_back(text::to_lower(word));
}

bool SearchTerms::text_matches_terms(std::span<const std::string_view> texts,
                                     std::string_view lower_text) const {
    return std::ranges::all_of(terms_, [&](const std::string& term) {
        return holds(lower_text, term) || std::ranges::any_of(texts, [&](std::string_view text) {
                   return holds_in_any_case(text, term);
               });
    });
}

std::optional<std::string> SearchTerms::snippet(std::string_view text) const {
    const auto line = text::collapse_whitespace(text);
    const auto lower = text::to_lower(line);
    size_t match = lower.npos;
    // `npos` is the largest value, so the minimum is the earliest match of any term, and stays
    // `npos` if there is none.
    for (const auto& term : terms_) match = std::min(match, lower.find(term));
    if (match == lower.npos) return std::nullopt;

    // Lowering can change how many bytes a character takes, so the place is carried over to `line`
    // in characters. A match at character 50 skips 20 and shows characters 20 to 109; one within
    // the first 30 skips none.
    const size_t match_char = text::char_count(std::string_view(lower).substr(0, match));
    const auto skipped =
        text::first_chars(line, match_char - std::min(match_char, snippet_lead_chars));
    const auto rest = std::string_view(line).substr(skipped.size());
    const auto window = text::first_chars(rest, snippet_chars);
    return fmt::format("{}{}{}", skipped.empty() ? "" : "…", window, window == rest ? "" : "…");
}

ChatPlace place_of(const SessionSummary& chat) {
    return {chat.id, chat.last_active, chat.state, chat.started_by.has_value()};
}

ChatListCut cut_chat_list(const std::vector<const SessionSummary*>& chats, std::uint64_t limit,
                          std::optional<std::string_view> before) {
    std::vector<ChatPlace> places;
    places.reserve(chats.size());
    for (const auto* chat : chats) places.push_back(place_of(*chat));
    return cut_chat_list(places, limit, before);
}

ChatListCut cut_chat_list(std::span<const ChatPlace> chats, std::uint64_t limit,
                          std::optional<std::string_view> before) {
    struct Placed {
        Position position;
        size_t row;
    };
    const auto cursor = before ? parse_cursor(*before) : std::nullopt;
    std::vector<Placed> following;
    following.reserve(chats.size());
    for (size_t row = 0; row < chats.size(); ++row) {
        const auto position = position_of(chats[row]);
        // Strictly behind the cursor, so the chat that ended the previous page is not repeated.
        if (!cursor || *cursor < position) following.push_back({position, row});
    }
    const auto end = following.begin() + std::min<std::uint64_t>(limit, following.size());
    std::ranges::partial_sort(following, end, std::less{}, &Placed::position);

    ChatListCut page{.has_more = end != following.end()};
    // With a limit of 0 there may be more chats but no last one to make a cursor from, and
    // std::prev would step before the beginning.
    if (page.has_more && limit > 0) {
        const auto& last = std::prev(end)->position;
        page.before = fmt::format("{}:{}:{}", last.rank, last.time_ms, last.id);
    }
    for (const auto& placed : std::span(following.begin(), end)) page.rows.push_back(placed.row);
    return page;
}

std::string membership_digest(std::vector<const SessionSummary*> chats) {
    // The vector is the function's own copy, so sorting leaves the caller's order alone.
    std::ranges::stable_sort(chats, {}, &SessionSummary::id);

    Sha256 digest;
    for (const auto* chat : chats) {
        // The zero bytes keep neighbouring fields apart: "ab" and "c" give another digest than "a"
        // and "bc". A chat without a project root is told apart by its folder.
        digest.update(fmt::format("{1}{0}{2}{0}{3}{0}{4}{0}{5}", '\0', chat->id, chat->project,
                                  chat->project_root.value_or(chat->cwd),
                                  chat->worktree.value_or(""), char(chat->project_native)));
    }
    return to_hex(as_bytes(digest.finish()));
}

}  // namespace pelko::chats
