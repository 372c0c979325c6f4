/*
 * Works out whether everything that a card shows could come from a given message, and if so builds
 * the record that it lacks. `split_body` first separates the status sentence and the notice from
 * the agent's words, then `Comparison` checks the card field by field against the message's digest
 * and gist. A card with a quiet title takes a looser path, where a mismatch costs it only its next
 * steps. The reading's share is then taken from a fresh card for the same message, on which the
 * old card's buttons are offered again.
 */
#include "core/readings/legacy_cards.h"

#include <fmt/format.h>

#include "base/clock.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/deck/finished_cards.h"
#include "core/deck/rereads.h"
#include "core/deck/turn_card.h"
#include "core/messages/digest.h"
#include "core/messages/gist.h"
#include "core/messages/grounding.h"
#include "core/messages/markdown.h"
#include "core/messages/prose.h"
#include "core/readings/actions_label.h"
#include "core/readings/card_fields.h"

namespace pelko::readings {
namespace {

using Texts = std::vector<std::string>;

constexpr std::string_view status_sentences[] = {"It had already finished when your stop arrived.",
                                                 "Stopped from Pelko."};

// Each word needs a space on both sides, also at the ends of the list and where two literals meet.
// `message_words` looks for the word with its spaces; without them "tha" would be found within
// "that".
constexpr std::string_view filler_words =
    " a an and are as at be but by can choice choose could do for from had has have here i if in "
    "instead into is it its just may me more my no not now of on one only option or pick please "
    "select should so than that the them then there they this to two up was we what when where "
    "which will with would yes you your ";

/// From this length on, a word also matches one that begins with it.
constexpr size_t stem_length = 4;

template <class T>
std::span<const T> items(const std::optional<std::vector<T>>& list) {
    // The span only borrows the list, so the card must outlive it and keep the list as it is. A
    // missing list reads as an empty one.
    return list ? std::span<const T>(*list) : std::span<const T>();
}

/// A body without the sentences that Pelko put around the agent's words.
struct SplitBody {
    std::optional<std::string> status;
    std::optional<std::string> rest;
};

SplitBody split_body(const Card& card) {
    if (!card.body) return {};
    const auto closing = fmt::format("\n\n{}", deck::antigravity_unreachable_notice);
    const auto body = text::strip_suffix(*card.body, closing).value_or(*card.body);
    // A body that is nothing but the notice has no blank line before it, so the suffix above did
    // not match.
    if (body == deck::antigravity_unreachable_notice) return {};
    const auto paragraphs = text::split_first(body, "\n\n");
    const auto first = paragraphs ? paragraphs->before : body;
    // Only a known status sentence is split off. Any other first paragraph belongs to the agent's
    // words, and the body stays in one piece.
    if (!contains(status_sentences, first)) return {.rest = std::string(body)};
    if (!paragraphs) return {.status = std::string(first)};
    return {std::string(first), std::string(paragraphs->after)};
}

Texts message_words(std::string_view text) {
    auto spaced = text::ascii_lower(text);
    // Punctuation becomes a space, so "Fix the login-page" gives "fix", "login" and "page", with
    // "the" left out as filler.
    std::ranges::replace_if(spaced, std::not_fn(text::is_ascii_alphanumeric), ' ');
    Texts words;
    for (const auto word : text::words(spaced)) {
        if (!filler_words.contains(fmt::format(" {} ", word))) words.emplace_back(word);
    }
    return words;
}

bool words_match(std::string_view a, std::string_view b) {
    // "test" matches "tests", but "fix" does not match "fixes", because words under four letters
    // have to be equal.
    if (a.size() < stem_length || b.size() < stem_length) return a == b;
    return a.starts_with(b) || b.starts_with(a);
}

/// Compares a card with what today's rules make of a message.
class Comparison {
public:
    Comparison(const Card& card, std::string_view message)
        : card_(card),
          message_(message),
          digest_(messages::build_digest(message)),
          gist_(messages::message_gist(digest_.text)),
          words_(message_words(message)) {}

    bool fits_with_body(const std::optional<std::string>& body) const {
        // Both sides may be empty: a card without agent's words in its body fits only a message
        // whose gist has no detail.
        return body == gist_.detail && chips_fit() && title_fits() && replies_fit() &&
               options_fit() && actions_fit() && summary_fits() && next_fits();
    }

    bool is_gist_or_grounded(std::string_view headline) const {
        return headline == gist_.headline || messages::is_grounded(headline, message_);
    }

    bool next_fits() const { return grounded(items(card_.next)); }

private:
    bool grounded(std::span<const std::string> texts) const {
        return std::ranges::all_of(
            texts, [&](const auto& text) { return messages::is_grounded(text, message_); });
    }

    bool has_points() const { return card_.summary && !card_.summary->points.empty(); }

    bool chips_fit() const {
        const auto shown = [](const Chip& chip) {
            return std::tie(chip.kind, chip.label, chip.title);
        };
        // Chips must agree in number and order, but only in these three fields. A missing
        // `more_chips` counts as 0.
        return card_.more_chips.value_or(0) == digest_.more_chips &&
               std::ranges::equal(items(card_.chips), digest_.chips, {}, shown, shown);
    }

    bool title_fits() const {
        const bool replaces_prose = has_points() || gist_.headline.ends_with(messages::ellipsis);
        // A title in the helper's words is accepted only on a card with a level that has actions,
        // options, or, if the message does not end in a question, points or a cut-off gist. Any
        // other title has to equal the gist's headline.
        const bool may_be_headline = card_.actions || card_.options ||
                                     (replaces_prose && !messages::ends_in_question(message_));
        return card_.level && may_be_headline ? is_gist_or_grounded(card_.title)
                                              : card_.title == gist_.headline;
    }

    bool replies_fit() const {
        const auto& label = card_.primary.label;
        const auto& send = card_.primary.send;
        // A label that differs from what its button sends must be backed by that sentence, as
        // `fit_replies` also demands of a reading.
        if (send && label != *send && !messages::label_backed_by_sentence(label, *send))
            return false;
        return grounded(Texts{send.value_or(""), card_.sends.value_or("")}) &&
               grounded(items(card_.replies));
    }

    bool options_fit() const {
        std::vector<Texts> rows;
        for (const auto& option : items(card_.options)) {
            rows.push_back({option.label, option.send.value_or(""), option.note.value_or("")});
        }
        // A list that is present but empty does not fit, since at least two rows are needed.
        return !card_.options || options_fit_message(rows);
    }

    bool actions_fit() const {
        std::vector<Texts> rows;
        for (const auto& action : items(card_.actions)) {
            rows.push_back({action.label, action.detail.value_or(""), action.amount.value_or(""),
                            action.why.value_or("")});
        }
        return (!card_.actions || options_fit_message(rows)) &&
               messages::is_grounded(card_.action_verb.value_or(""), message_);
    }

    bool summary_fits() const {
        if (!card_.summary) return true;
        const auto& [points, needs] = *card_.summary;
        // `fit_summary` leaves such a message neither points nor needs, so a card that shows
        // either was not made from it.
        if (messages::is_plain_message(message_)) return points.empty() && needs.empty();
        return grounded(points) && messages::is_grounded(needs, message_);
    }

    bool shares_word(std::string_view text) const {
        // A text of filler words alone, such as "Yes", shares nothing and counts as a stranger.
        return std::ranges::find_first_of(words_, message_words(text), words_match) != words_.end();
    }

    bool could_offer_options() const {
        // Looks for signs that the message lists something: an "or" or a separator. Failing that,
        // a closing question will do, unless its headline can be answered with a plain go-ahead.
        const auto lower = text::ascii_lower(message_);
        if (lower.contains(" or ") || lower.find_first_of(",:;/") != lower.npos) return true;
        return messages::ends_in_question(message_) &&
               !messages::yes_go_ahead_reply(gist_.headline);
    }

    /// Each row holds the texts of one option. One option may be in other words than the message's.
    bool options_fit_message(const std::vector<Texts>& rows) const {
        if (rows.size() < 2) return false;
        if (!std::ranges::all_of(rows, [&](const Texts& row) { return grounded(row); }))
            return false;
        // Being grounded is not enough, as options from another message could pass that test too.
        // So all rows but one must share a word with this message.
        const auto strangers = std::ranges::count_if(
            rows, [&](const Texts& row) { return !shares_word(text::join(row, " ")); });
        if (strangers > 1) return false;
        // With no detail there is less to compare, so the message must look as if it offers
        // options, and either the title or every row has to tie the card to it.
        if (gist_.detail) return true;
        return could_offer_options() &&
               (card_.title == gist_.headline || strangers == 0 || shares_word(card_.title));
    }

    // The card is held by reference and the message as a view, so both must outlive the
    // comparison.
    const Card& card_;
    const std::string_view message_;
    // Has to stay above `gist_`: members are initialised in the order of their declaration, and
    // the gist is made from the digest's text.
    const messages::MessageDigest digest_;
    const messages::MessageGist gist_;
    const Texts words_;
};

// A list counts as soon as it is set, even if it is empty.
bool offers_answer(const Card& card) {
    return card.primary.needs_note == true || card.primary.send || card.sends || card.replies ||
           card.options || card.actions;
}

/// A note on the chat's reach is worked out anew each time.
std::optional<std::string> card_kept_note(const Card& card) {
    const bool is_about_reach =
        card.pelko_note &&
        is_one_of(*card.pelko_note,
                  {deck::unreachable_notice, deck::restarted_notice, deck::open_in_claude_notice});
    return is_about_reach ? std::nullopt : card.pelko_note;
}

void restore_buttons(Card& whole, const Card& card) {
    auto replies = card.replies.value_or(Texts());
    // The first kind that is found wins. A list with a single entry is passed over, and the size
    // test also ensures that the list exists before it is dereferenced.
    if (items(card.actions).size() >= 2) {
        offer_actions(whole, card.action_verb.value_or(""), *card.actions);
    } else if (items(card.options).size() >= 2) {
        offer_options(whole, *card.options);
    } else if (card.primary.send) {
        offer_go_ahead(whole, card.primary.label, *card.primary.send, std::move(replies));
    } else if (card.sends) {
        // There is no separate label in this case, so the text that is sent also names the button.
        offer_go_ahead(whole, *card.sends, *card.sends, std::move(replies));
    } else if (card.primary.needs_note == true) {
        offer_free_reply(whole, std::move(replies));
    }
}

}  // namespace

std::optional<CardRecord> adopt_legacy_card(Card& card, std::string_view message) {
    const auto [status, rest] = split_body(card);
    const Comparison comparison(card, message);
    const bool is_quiet = card.title == quiet_title;
    if (is_quiet) {
        if (offers_answer(card) || !text::non_blank(rest)) return std::nullopt;
        // The quiet title says nothing about the message, so the body is held against the headline
        // instead. The steps go before the record is built, which therefore never sees them.
        if (!comparison.is_gist_or_grounded(*rest) || !comparison.next_fits()) card.next.reset();
    } else if (!comparison.fits_with_body(rest)) {
        return std::nullopt;
    }
    return CardRecord{.digest = messages::short_text_hash(message),
                      .applied = applied_from_card(card, message),
                      .note = card_kept_note(card),
                      .body_prefix = status,
                      .quiet = is_quiet,
                      .quiet_body = is_quiet ? rest : std::nullopt};
}

std::optional<AppliedCard> applied_from_card(const Card& card, std::string_view message) {
    // These cards get no rebuilt buttons; their fields are read just as they stand.
    if (!card.level || card.allow_note || card.title == quiet_title)
        return deck::card_applied_fields(card);

    // `card` itself stays as it is. Only the title, summary, next steps, level, missing-summary
    // note and buttons are carried over; the rest comes from the message.
    auto whole = deck::finished_turn_card(card.id, wall_now(), card.session_id.value_or(""),
                                          message, deck::Replies::Possible);
    whole.title = card.title;
    whole.summary = card.summary;
    whole.next = card.next;
    whole.level = card.level;
    whole.no_summary = card.no_summary;
    restore_buttons(whole, card);
    return deck::card_applied_fields(whole);
}

}  // namespace pelko::readings
