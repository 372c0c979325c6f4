/*
 * Builds the card for a finished turn and reshapes its buttons as more becomes known.
 * `finished_turn_card` turns the message into title, body, links and chips, and then adds ways to
 * reply if the agent can be reached. The helpers after it change a card in place, and the two
 * notices at the end start from the same card with an empty message. Several steps overwrite the
 * main button, so the last one to run decides what it does.
 */
#include "core/deck/turn_card.h"

#include <fmt/format.h>

#include "base/ids.h"
#include "base/text.h"
#include "core/messages/digest.h"
#include "core/messages/gist.h"
#include "core/messages/markdown.h"
#include "core/messages/prose.h"

namespace pelko::deck {
namespace {

void offer_replies(Card& card, std::string_view message) {
    card.allow_note = true;
    // Without a question the main button stays the "Done" that `finished_turn_card` set, and
    // replying is only the further button.
    if (!messages::ends_in_question(message)) {
        card.secondary = std::vector<Secondary>{
            {.id = "reply", .label = "Or type what it should do", .needs_note = true}};
        return;
    }
    card.primary = {.label = "Reply", .needs_note = true};
    card.secondary = std::vector{done_without_answering()};
    // Must come after the "Reply" button is set, because it replaces that whole button with one
    // that sends the yes at once. `allow_note` stays true, so a note remains possible.
    if (const auto yes = messages::yes_go_ahead_reply(card.title)) not_yet_option(card, *yes, *yes);
}

}  // namespace

Card finished_turn_card(std::string id, Timestamp now, std::string_view chat_id,
                        std::string_view message, Replies replies) {
    auto digest = messages::build_digest(message);
    // The gist is made from the digest's text, not from the raw message, so the digest has to come
    // first.
    auto gist = messages::message_gist(digest.text);
    Card card{.id = std::move(id),
              .kind = CardKind::Finished,
              .session_id = std::string(chat_id),
              .created_at = rfc3339_ms(now),
              .title = std::move(gist.headline),
              .body = std::move(gist.detail),
              .primary = {.label = "Done"}};
    if (!digest.web_links.empty()) {
        // Only a message without a headline of its own gets this title: one link gives "Shared a
        // link", two or more give "Shared links". The count is read before the links are moved
        // out.
        if (card.title == messages::no_message_headline) {
            card.title = digest.web_links.size() == 1 ? "Shared a link" : "Shared links";
        }
        card.web_links = std::move(digest.web_links);
    }
    if (!digest.chips.empty()) card.chips = std::move(digest.chips);
    if (digest.more_chips > 0) card.more_chips = digest.more_chips;
    // Comes last because the yes reply is derived from `card.title`, which the links above may
    // have changed. Whether it is a question is judged by the whole message.
    if (replies == Replies::Possible) offer_replies(card, message);
    return card;
}

bool has_cut_title(const Card& card) {
    return text::trim_end(card.title).ends_with(messages::ellipsis);
}

void put_ahead_of_body(Card& card, const std::optional<std::string>& lead) {
    // A lead "A" and a body "B" give "A", a blank line, then "B". Without a body the lead becomes
    // the body; without a lead nothing changes.
    if (lead) card.body = card.body ? *lead + "\n\n" + *card.body : *lead;
}

void not_yet_option(Card& card, std::string_view label, std::string_view send) {
    // A blank label falls back on the words that are sent, so the button is not left without text.
    card.primary = {.label = std::string(text::is_blank(label) ? send : label),
                    .send = std::string(send)};
    card.sends = send;
    if (!card.replies || card.replies->empty()) card.replies = {std::string(default_decline)};
}

Secondary done_without_answering() {
    return {.id = "done", .label = "Mark done without answering"};
}

void clear_answer_choices(Card& card) {
    card.options.reset();
    card.multi.reset();
    card.actions.reset();
    card.action_verb.reset();
    card.replies.reset();
    card.sends.reset();
}

// Clears the choices as well as the buttons, since a list or a ready-made reply left behind would
// still offer an answer on a card that is done.
void mark_card_done(Card& card) {
    clear_answer_choices(card);
    card.primary = {.label = "Done"};
    card.allow_note = false;
    card.secondary.reset();
}

void make_reply_card(Card& card) {
    card.allow_note = true;
    card.primary = {.label = "Reply", .needs_note = true};
    card.secondary = std::vector<Secondary>{{.id = "done", .label = "Done"}};
}

Card reply_failed_card(std::string_view chat_id, std::string_view reason, std::string_view written,
                       Timestamp now) {
    // The empty message only provides the frame: title and body are replaced below, and
    // `Replies::Impossible` keeps `offer_replies` from adding buttons.
    auto card = finished_turn_card(new_record_id("c"), now, chat_id, "", Replies::Impossible);
    card.title = undelivered_title;
    // The closing quotation mark here pairs with the opening one at the end of
    // `written_text_lead`.
    card.body = fmt::format("{} {}{}”", reason, written_text_lead, written);
    return card;
}

Card reply_unconfirmed_card(std::string_view chat_id, std::string_view reason,
                            std::string_view written, Timestamp now) {
    auto card = reply_failed_card(chat_id, reason, written, now);
    card.title = unconfirmed_title;
    return card;
}

}  // namespace pelko::deck
