/*
 * Computes the fingerprint that identifies the answerable state of a card, and describes cards and
 * answers in JSON. The fingerprint is a hash over a chosen part of the card, written as nested
 * arrays without member names, and does not go through the card's own form below. A member added
 * to `Card` therefore has to be considered in both places.
 */
#include "core/records/card.h"

#include "base/hash.h"
#include "base/json/form.h"
#include "base/json/time.h"

namespace pelko::inline records {

// `revision` is not among the hashed members, so storing the fingerprint there does not alter the
// next result. Others left out, such as `session_title`, `draft` and `summarising`, can change
// without making an answer out of date.
std::string card_fingerprint(const Card& card) {
    constexpr size_t fingerprint_digits = 32;
    json::Writer writer;
    // Writes one inner array. The comma fold runs from left to right, so the values appear in the
    // order of the arguments; since no names are written, that order is what tells them apart.
    const auto write_group = [&](const auto&... members) {
        writer.begin_array();
        (json::write(writer, members), ...);
        writer.end_array();
    };
    writer.begin_array();
    // Which card it is. Reordering or regrouping these lists changes the hashed text, and with it
    // the fingerprints of unchanged cards.
    write_group(card.id, card.session_id, card.created_at, card.kind);
    // What the user reads before deciding.
    write_group(card.title,
                card.body,
                card.detail,
                card.plan_approval,
                card.points,
                card.needs,
                card.rows);
    // What the user can answer with, and until when.
    write_group(card.primary,
                card.secondary,
                card.multi,
                card.options,
                card.actions,
                card.sends,
                card.allow_note,
                card.expires_at);
    writer.end_array();
    // SHA-256 gives 64 hexadecimal digits; the first 32 are kept, which is 128 bits.
    return sha256_hex(writer.take()).substr(0, fingerprint_digits);
}

// `is_request_card` counts "permission" and "question" as requests, and the other three not. A new
// kind that waits for an agent's answer has to be added there too.
json::Form json_form(json::Tag<CardKind>) {
    return json::enumeration<CardKind>({
        {CardKind::Permission, "permission"},
        {CardKind::Question, "question"},
        {CardKind::Finished, "finished"},
        {CardKind::Brief, "brief"},
        {CardKind::Setup, "setup"},
    });
}

// Members are bound by pointer, so this order need not follow the struct's, and a renamed member
// keeps its JSON name. Flags such as `multi` are optional and tell absent from false, while
// `plan_approval` is a plain bool and cannot. `return_at` is a `Timestamp`, but `created_at` and
// `expires_at` are strings.
json::Form json_form(json::Tag<Card>) {
    return json::record("Card",
                        json::if_set("returnAt", &Card::return_at),
                        json::if_set("planApproval", &Card::plan_approval),
                        json::if_set("edits", &Card::edits),
                        json::required("id", &Card::id),
                        json::if_set("revision", &Card::revision),
                        json::required("kind", &Card::kind),
                        json::if_set("nonBlocking", &Card::non_blocking),
                        json::if_set("sessionId", &Card::session_id),
                        json::if_set("agent", &Card::agent),
                        json::if_set("sessionTitle", &Card::session_title),
                        json::if_set("project", &Card::project),
                        json::if_set("startedBy", &Card::started_by),
                        json::required("createdAt", &Card::created_at),
                        json::required("title", &Card::title),
                        json::if_set("body", &Card::body),
                        json::if_set("detail", &Card::detail),
                        json::if_set("options", &Card::options),
                        json::if_set("multi", &Card::multi),
                        json::if_set("stats", &Card::stats),
                        json::if_set("rows", &Card::rows),
                        json::if_set("links", &Card::links),
                        json::required("primary", &Card::primary),
                        json::if_set("secondary", &Card::secondary),
                        json::required("allowNote", &Card::allow_note),
                        json::if_set("expiresAt", &Card::expires_at),
                        json::if_set("points", &Card::points),
                        json::if_set("needs", &Card::needs),
                        json::if_set("routine", &Card::routine),
                        json::if_set("pelkoNote", &Card::pelko_note),
                        json::if_set("webLinks", &Card::web_links),
                        json::if_set("chips", &Card::chips),
                        json::if_set("moreChips", &Card::more_chips).usize(),
                        json::if_set("summary", &Card::summary),
                        json::if_set("replies", &Card::replies),
                        json::if_set("next", &Card::next),
                        json::if_set("sends", &Card::sends),
                        json::if_set("level", &Card::level),
                        json::if_set("machine", &Card::machine),
                        json::if_set("actions", &Card::actions),
                        json::if_set("actionVerb", &Card::action_verb),
                        json::if_set("noSummary", &Card::no_summary),
                        json::if_set("summarising", &Card::summarising),
                        json::if_set("files", &Card::files),
                        json::if_set("draft", &Card::draft));
}

// `option_ids` refers to `CardOption::id`. An answer that picks options "a" and "b" with the main
// button has the action "primary" and those two ids.
json::Form json_form(json::Tag<Answer>) {
    return json::record("Answer",
                        json::if_set("returnAt", &Answer::return_at),
                        json::required("cardId", &Answer::card_id),
                        json::required("action", &Answer::action),
                        json::if_set("optionIds", &Answer::option_ids),
                        json::if_set("note", &Answer::note));
}

}  // namespace pelko::inline records
