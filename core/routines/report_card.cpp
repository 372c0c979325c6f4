/*
 * Builds the cards that a routine's run ends with, and the wording for an agent that would not
 * start. For a routine with a brief, the message is parsed strictly into a headline, a few points
 * and what the user must do; a message that does not fit is summarised like any finished turn.
 * Other routines get the common finished-turn card with the thread link and the recap added. The
 * functions work on their arguments and return values, so the caller stores and announces the
 * card.
 */
#include "core/routines/report_card.h"

#include "base/text.h"
#include "core/deck/turn_card.h"
#include "core/messages/gist.h"
#include "core/routines/routines_file.h"

namespace pelko::routines {
namespace {

constexpr size_t max_points = 5;
constexpr size_t max_words_in_point = 30;
constexpr size_t max_words_in_headline = 45;
constexpr std::string_view thread_link_label = "Open the full report";

// The headline and points are filled whenever read_brief gives a result; the needs may be empty.
struct Brief {
    std::string headline;
    std::vector<std::string> points;
    std::vector<std::string> needs;
};

// The lines are views into the message, which must outlive them. Blank lines and "---" rules are
// dropped, so they break up neither a list nor its tie to the headline above it.
std::vector<std::string_view> report_lines(std::string_view message) {
    std::vector<std::string_view> kept;
    for (auto line : text::split(message, "\n")) {
        line = text::trim(line);
        if (!line.empty() && line != "---") kept.push_back(line);
    }
    return kept;
}

bool starts_needs_you(std::string_view line) {
    // Cleaned first, so that "## Needs you" and "**Needs you:** none" both match.
    return text::to_lower(clean_report_line(line)).starts_with("needs you");
}

// Reads the report from the bottom up: the need-you section, then the list above it, then the line
// above that as the headline. A breach of the layout gives none for the whole report, and never a
// half-filled brief.
std::optional<Brief> read_brief(std::string_view message) {
    const auto lines = report_lines(message);
    Brief brief;
    size_t end = lines.size();  // Of the lines before the need-you section.
    // Searched from the end, so the last matching line opens the section and an earlier one counts
    // as ordinary text.
    const auto needs_line = std::ranges::find_if(lines.rbegin(), lines.rend(), starts_needs_you);
    if (needs_line != lines.rend()) {
        // Turns the reverse iterator into an index. With 6 lines and the match at index 4, rend is
        // 5 steps away, and 5 - 1 = 4.
        end = size_t(lines.rend() - needs_line) - 1;
        for (size_t index = end + 1; index < lines.size(); ++index) {
            auto item = report_list_item(lines[index]);
            // Below the heading nothing but list items may follow; a closing remark there rejects
            // the brief.
            if (!item) return std::nullopt;
            brief.needs.push_back(*std::move(item));
        }
        const auto cleaned = clean_report_line(lines[end]);
        // A need may stand on the heading's own line, as in "Needs you: approve the release", and
        // then goes before the listed ones. "Needs you: none" adds nothing.
        if (const auto halves = text::split_first(cleaned, ":")) {
            const auto inline_need = text::trim(halves->after);
            if (!inline_need.empty() && text::ascii_lower(inline_need) != "none")
                brief.needs.insert(brief.needs.begin(), std::string(inline_need));
        }
    }

    // Walks up over the unbroken run of list items that ends at "end". For a headline and two
    // items with no need-you section, end is 3 and first_point stops at 1, which gives 2 points.
    size_t first_point = end;
    while (first_point > 0 && report_list_item(lines[first_point - 1])) --first_point;
    const size_t count = end - first_point;
    // A first_point of 0 means that the list starts the message and leaves no line for a headline.
    if (count < 1 || count > max_points || first_point == 0) return std::nullopt;
    for (size_t index = first_point; index < end; ++index) {
        // Can be dereferenced unchecked, because the walk above stopped at the first line that was
        // no item.
        auto point = *report_list_item(lines[index]);
        if (text::words(point).size() > max_words_in_point) return std::nullopt;
        brief.points.push_back(std::move(point));
    }

    brief.headline = clean_report_line(lines[first_point - 1]);
    const auto headline_words = text::words(brief.headline).size();
    // A line that ends in a colon, such as "Changes:", is a label for the list and not a headline.
    if (headline_words < 1 || headline_words > max_words_in_headline ||
        brief.headline.ends_with(':'))
        return std::nullopt;
    return brief;
}

// The first text leads, with a space between the two. The result is empty when both are.
std::optional<std::string> joined(const std::optional<std::string>& first,
                                  const std::optional<std::string>& second) {
    if (first && second) return *first + " " + *second;
    return first ? first : second;
}

void tag_with_routine(Card& card, const Routine& routine) {
    card.session_title = routine.name;
    if (!text::is_blank(routine.folder)) card.project = last_path_component(routine.folder);
    card.routine = RoutineTag{.id = routine.id, .name = routine.name};
}

Card brief_card(std::string card_id, Timestamp now, const Routine& routine,
                std::string_view chat_id, std::string_view message,
                const std::optional<std::string>& recap) {
    Card card{
        .id = std::move(card_id),
        .kind = CardKind::Brief,
        .session_id = std::string(chat_id),
        .agent = routine.agent,
        .created_at = rfc3339_ms(now),
        .links = std::vector<Link>{{.id = "thread", .label = std::string(thread_link_label)}},
        .primary = {.label = "Done"},
        .secondary = std::vector<Secondary>{{.id = "reply", .label = "Reply", .needs_note = true}},
        .allow_note = true};
    if (auto brief = read_brief(message)) {
        card.title = std::move(brief->headline);
        card.points = std::move(brief->points);
        card.needs = std::move(brief->needs);
        card.body = recap;
    } else {
        // The message did not have the layout of a brief. The card keeps its Brief kind, and with
        // it the notification, but shows the summary after the recap in place of points.
        auto summary = messages::finished_turn_summary(message);
        card.title = std::move(summary.headline);
        card.body = joined(recap, summary.detail);
    }
    tag_with_routine(card, routine);
    return card;
}

// Sets "rest" just when it returns true. A number needs a mark and a space after it: "12) Ship it"
// leaves "Ship it", while "3.5 hours" is no item.
bool has_list_mark(std::string_view line, std::string_view& rest) {
    for (const std::string_view mark : {"- ", "* ", "• "}) {
        if (const auto after = text::strip_prefix(line, mark)) {
            rest = *after;
            return true;
        }
    }
    size_t digits = 0;
    while (digits < line.size() && text::is_ascii_digit(line[digits])) ++digits;
    if (digits == 0) return false;
    const auto after_number = line.substr(digits);
    if (!after_number.starts_with(". ") && !after_number.starts_with(") ")) return false;
    rest = after_number.substr(2);
    return true;
}

}  // namespace

std::string clean_report_line(std::string_view line) {
    auto cleaned = text::trim(line);
    while (cleaned.starts_with('#')) cleaned.remove_prefix(1);
    // The variable does not hide the namespace of the same name, since a name before "::" is
    // looked up among namespaces and types alone.
    auto text = text::replace_all(text::trim(cleaned), "**", "");
    return text::replace_all(text, "__", "");
}

std::optional<std::string> report_list_item(std::string_view line) {
    std::string_view rest;
    // Trimmed first, so an indented item counts, while a bare "- " shrinks to "-" and is no item.
    if (!has_list_mark(text::trim(line), rest)) return std::nullopt;
    return clean_report_line(rest);
}

Card routine_report_card(std::string card_id, Timestamp now, const Routine& routine,
                         std::string_view chat_id, std::string_view message,
                         const std::optional<std::string>& recap) {
    if (routine.brief) return brief_card(std::move(card_id), now, routine, chat_id, message, recap);

    auto card = deck::finished_turn_card(std::move(card_id), now, chat_id, message,
                                         deck::Replies::Possible);
    // Built apart from the card and assigned afterwards, so that the thread link comes first and
    // the turn's own links follow it.
    auto links = std::vector<Link>{{.id = "thread", .label = std::string(thread_link_label)}};
    if (card.links) links.insert(links.end(), card.links->begin(), card.links->end());
    card.links = std::move(links);
    card.body = joined(recap, card.body);
    tag_with_routine(card, routine);
    return card;
}

Card routine_not_run_notice(std::string card_id, Timestamp now, const Routine& routine,
                            std::string reason, const std::optional<std::string>& chat_id) {
    Card card{.id = std::move(card_id),
              .kind = CardKind::Finished,
              .session_id = chat_id,
              .agent = routine.agent,
              .session_title = routine.name,
              .created_at = rfc3339_ms(now),
              .title = routine.name + " did not run.",
              .body = std::move(reason),
              .primary = {.label = "Try again"},
              .secondary = std::vector<Secondary>{{.id = "done", .label = "Dismiss"}},
              .routine = RoutineTag{.id = routine.id, .name = routine.name, .failed = true}};
    // Without a chat there is no thread to open, so the link is left out.
    if (chat_id)
        card.links = std::vector<Link>{{.id = "thread", .label = std::string(thread_link_label)}};
    if (!text::is_blank(routine.folder)) card.project = last_path_component(routine.folder);
    return card;
}

// Looks for known phrases in the lower-cased error, and the first match wins, so the order of the
// checks matters when an error holds several. An error that matches none is shown as it is,
// trimmed.
std::string agent_start_error_message(const Routine& routine, std::string_view error) {
    const auto lower = text::to_lower(error);
    const auto agent = agent_name(routine.agent);
    if (lower.contains("not installed"))
        return fmt::format("{} is not installed on this computer.", agent);
    if (lower.contains("could not start")) {
        return fmt::format(
            "Pelko could not start {}. Check that it is installed and opens in a terminal, then "
            "try "
            "again.",
            agent);
    }
    if (lower.contains("not a folder")) {
        // A routine with a blank folder runs in the home folder, so there is no path to name.
        if (text::is_blank(routine.folder)) return "Your home folder is not available.";
        return fmt::format("The folder {} is not there any more.", routine.folder);
    }
    // The shortened word matches "authenticate", "authenticated" and "authentication" alike.
    if (lower.contains("login") || lower.contains("authenticat")) {
        if (routine.agent == AgentKind::Codex)
            return "Codex is not signed in. Run `codex login` in a terminal, then try again.";
        return "Claude Code is not signed in. Run `claude auth login` in a terminal, then try "
               "again.";
    }
    return std::string(text::trim(error));
}

}  // namespace pelko::routines
