/*
 * Works on one card in place, by text matching alone. The body, without its trailing Antigravity
 * line, is first tested for quoted words of the user; the title, or failing that the quote, then
 * decides whether the card is a notice. Only after the title is settled are the fields of a read
 * message cleared and the buttons set, as the buttons are chosen by title. A card that is turned
 * down leaves before the first change.
 */
#include "core/service/legacy_notice.h"

#include <algorithm>

#include "base/text.h"
#include "base/utility.h"
#include "core/agents/codex/notices.h"
#include "core/deck/finished_cards.h"
#include "core/deck/turn_card.h"

namespace pelko::service {
namespace {

using deck::undelivered_title;
using deck::written_text_lead;

// These texts are compared with what saved cards hold, so a changed word or full stop here leaves
// such cards unrecognised.
constexpr std::string_view codex_never_started = "Codex stopped before it could start.";
constexpr std::string_view codex_turn_failed = "Codex could not finish that turn.";
constexpr std::string_view antigravity_missed = "That did not reach Antigravity.";
constexpr std::string_view antigravity_away =
    "Pelko can't reach Antigravity right now; answer it in Antigravity.";
constexpr std::string_view codex_model_missing =
    "Its default model is not available to this account. Choose a model in New, or set one in "
    "Codex.";

/// Notices that say nothing worth keeping once the chat has had another turn.
bool is_passing_failure(std::string_view title) {
    return title.ends_with(" is not signed in to Claude.") ||
           is_one_of(title, {"Codex could not start that.", "Codex stopped during the turn.",
                             codex_turn_failed, "Claude Code is not logged in.",
                             "Claude Code stopped during the turn.", deck::claude_turn_failed_title,
                             "Claude Code stopped before it could start."});
}

bool is_notice_title(std::string_view title) {
    return is_passing_failure(title) ||
           is_one_of(title, {deck::unconfirmed_title, undelivered_title, codex_never_started,
                             antigravity_missed});
}

bool is_reply_failure_text(std::string_view body) {
    constexpr std::string_view openings[] = {
        written_text_lead,
        deck::ended_turn_reason,
        deck::closed_reason,
        deck::typed_instead_reason,
        deck::typed_first_reason,
        deck::unreachable_notice,
        deck::open_in_claude_notice,
        "Pelko can't reach this session right now.",
        "Stopped before your note was sent.",
        "Codex did not pick up your note in time, so it was not sent.",
        "Codex stopped before your message was sent.",
        "Codex stopped during the turn, so your message was not sent.",
        codex::unconfirmed_queue_reason,
    };
    return std::ranges::any_of(openings, [&](auto opening) { return body.starts_with(opening); });
}

// The result is a view into the card's own body, valid only while that body is unchanged. With the
// Antigravity line left on, a quote before it would no longer end the text and `quotes_a_reply`
// would miss it. A body that is that line alone has no blank line before it and stays whole, for
// `fitting_title` to find.
std::string_view plain_body(const Card& card) {
    if (!card.body) return {};
    return text::strip_suffix(*card.body, fmt::format("\n\n{}", antigravity_away))
        .value_or(*card.body);
}

/// Whether the body is at most one line of explanation, and then the user's words in quotes.
bool quotes_a_reply(std::string_view body) {
    auto rest = text::strip_prefix(body, written_text_lead);
    if (!rest) {
        const auto halves = text::split_first(body, fmt::format(" {}", written_text_lead));
        // A line break before the quote means more than one line of explanation, as in an agent's
        // message that happens to quote something.
        if (!halves || halves->before.find_first_of("\r\n") != std::string_view::npos) return false;
        rest = halves->after;
    }
    const auto written = text::strip_suffix(*rest, "”");
    return written && !text::is_blank(*written);
}

// The first match wins: a Codex card also has an agent or a known opening, so the last test would
// claim it if it came sooner.
std::optional<std::string_view> fitting_title(const Card& card, std::string_view body) {
    if (body.contains(fmt::format(" Your message was not sent. {}", written_text_lead))) {
        return codex_never_started;
    }
    if (card.agent == AgentKind::Antigravity || body.starts_with(antigravity_away) ||
        (card.links && contains(*card.links, "Open Antigravity", &Link::label))) {
        return antigravity_missed;
    }
    if (card.agent || is_reply_failure_text(body)) return undelivered_title;
    return std::nullopt;
}

void drop_reading(Card& card) {
    card.level.reset();
    card.summary.reset();
    card.next.reset();
    card.no_summary.reset();
    card.summarising.reset();
    card.files.reset();
}

void give_notice_buttons(Card& card, Reach reach) {
    const bool is_undelivered = deck::gives_words_back(card.title);
    // Read before the calls below, which are handed the card to change.
    const bool offered_reply = card.allow_note;
    // The restart note stays only on an undelivered card that offered no reply and whose chat is
    // lost; with `Reach::Resumable` it goes.
    const bool note_still_true = is_undelivered && !offered_reply && reach == Reach::Lost;
    if (card.pelko_note == deck::restarted_notice && !note_still_true) card.pelko_note.reset();

    deck::mark_card_done(card);
    if (is_undelivered && offered_reply) {
        deck::make_reply_card(card);
    } else if (card.title == codex_turn_failed && card.body != codex_model_missing) {
        card.allow_note = true;
        card.secondary = {
            {.id = "reply", .label = "Or type what it should do", .needs_note = true}};
    }
}

}  // namespace

std::optional<NoticeRecord> repair_legacy_notice(Card& card, Reach reach) {
    if (card.kind != CardKind::Finished || card.routine) return std::nullopt;
    const std::string_view body = plain_body(card);
    const bool quotes_reply = quotes_a_reply(body);
    if (!is_notice_title(card.title)) {
        // Under an unknown title, only a quoted reply without chips counts as a failure.
        if (!quotes_reply || (card.chips && !card.chips->empty())) return std::nullopt;
        // Where no title fits, the card keeps its own and still becomes a notice.
        if (const auto title = fitting_title(card, body)) card.title = *title;
    }

    drop_reading(card);
    give_notice_buttons(card, reach);
    // A quote is kept past the next turn unless the title is a passing failure: "That did not
    // reach Antigravity." with a quote gives true.
    return NoticeRecord{.keep_on_next_turn = deck::gives_words_back(card.title) ||
                                             (quotes_reply && !is_passing_failure(card.title))};
}

}  // namespace pelko::service
