/*
 * Describes in JSON the smaller records from which a card is built: its texts, choices, buttons,
 * links, chips and summary. Most forms stand alone, but `BriefRow` and `Chip` each contain an enum
 * whose form is also defined here. Whether a member is optional in the struct decides if absence
 * can be told from an empty or false value.
 */
#include "core/records/card_parts.h"

#include "base/json/form.h"

namespace pelko::inline records {

// These texts use underscores, unlike the camel-case texts of enums such as `CardLeaving`; they
// are data, so they must not be changed for the sake of style.
json::Form json_form(json::Tag<CardLevel>) {
    return json::enumeration<CardLevel>({
        {CardLevel::NeedsYou, "needs_you"},
        {CardLevel::WorthReading, "worth_reading"},
        {CardLevel::Nothing, "nothing"},
    });
}

// The three members after the path are marked positional, so treat their order as part of the
// form. The two counts are 64 bits wide and carry the `usize` mark, as `Card::more_chips` does.
json::Form json_form(json::Tag<FileEdit>) {
    return json::record("FileEdit",
                        json::required("path", &FileEdit::path),
                        json::defaulted("added", &FileEdit::added).positional().usize(),
                        json::defaulted("removed", &FileEdit::removed).positional().usize(),
                        json::defaulted("lines", &FileEdit::lines).positional());
}

json::Form json_form(json::Tag<Detail>) {
    return json::record("Detail",
                        json::required("label", &Detail::label),
                        json::required("text", &Detail::text),
                        json::required("mono", &Detail::mono));
}

// The `id` is what comes back in an answer and `send` is what goes to the agent, so the label can
// be reworded without affecting either.
json::Form json_form(json::Tag<CardOption>) {
    return json::record("CardOption",
                        json::if_set("preview", &CardOption::preview),
                        json::required("id", &CardOption::id),
                        json::required("label", &CardOption::label),
                        json::if_set("send", &CardOption::send),
                        json::if_set("suggested", &CardOption::suggested),
                        json::if_set("note", &CardOption::note),
                        json::if_set("disabled", &CardOption::disabled),
                        json::if_set("path", &CardOption::path));
}

// The value is text, so it can hold more than a bare number; `BriefRow::count` is a real integer.
json::Form json_form(json::Tag<Stat>) {
    return json::record("Stat",
                        json::required("value", &Stat::value),
                        json::required("label", &Stat::label));
}

// Shares the text "needs_you" with `CardLevel`, but the other values differ, so the two enums are
// not interchangeable.
json::Form json_form(json::Tag<RowTone>) {
    return json::enumeration<RowTone>({
        {RowTone::NeedsYou, "needs_you"},
        {RowTone::Finished, "finished"},
        {RowTone::Working, "working"},
    });
}

json::Form json_form(json::Tag<BriefRow>) {
    return json::record("BriefRow",
                        json::required("tone", &BriefRow::tone),
                        json::required("label", &BriefRow::label),
                        json::if_set("hint", &BriefRow::hint),
                        json::required("count", &BriefRow::count));
}

// Carries no address, only the id by which the core finds what to open; `WebLink` is the record
// that holds the URL itself.
json::Form json_form(json::Tag<Link>) {
    return json::record("Link",
                        json::required("id", &Link::id),
                        json::required("label", &Link::label));
}

// There is no id, because an answer names this button with the fixed action "primary". Without a
// note and without `send`, the card's `sends` supplies the text.
json::Form json_form(json::Tag<Primary>) {
    return json::record("Primary",
                        json::required("label", &Primary::label),
                        json::if_set("send", &Primary::send),
                        json::if_set("risky", &Primary::risky),
                        json::if_set("needsNote", &Primary::needs_note));
}

// The id shares one set of values with "primary" and "skip" in `Answer::action`, so a further
// button must use neither of them.
json::Form json_form(json::Tag<Secondary>) {
    return json::record("Secondary",
                        json::required("id", &Secondary::id),
                        json::required("label", &Secondary::label),
                        json::if_set("needsNote", &Secondary::needs_note));
}

// `failed` is a plain bool: a run not marked as failed and one marked false are the same in
// memory.
json::Form json_form(json::Tag<RoutineTag>) {
    return json::record("RoutineTag",
                        json::required("id", &RoutineTag::id),
                        json::required("name", &RoutineTag::name),
                        json::if_set("failed", &RoutineTag::failed));
}

// The label is a plain string, so an empty one stands for no label.
json::Form json_form(json::Tag<WebLink>) {
    return json::record("WebLink",
                        json::required("url", &WebLink::url),
                        json::if_set("label", &WebLink::label));
}

json::Form json_form(json::Tag<ChipKind>) {
    return json::enumeration<ChipKind>({
        {ChipKind::Link, "link"},
        {ChipKind::Pr, "pr"},
        {ChipKind::Issue, "issue"},
        {ChipKind::Commit, "commit"},
        {ChipKind::File, "file"},
    });
}

// `target` is optional because a chip may merely name something; without it, the chip cannot be
// opened.
json::Form json_form(json::Tag<Chip>) {
    return json::record("Chip",
                        json::required("id", &Chip::id),
                        json::required("kind", &Chip::kind),
                        json::required("label", &Chip::label),
                        json::required("title", &Chip::title),
                        json::if_set("target", &Chip::target));
}

// `needs` is a single string here, while `Card::needs` is a list of strings; the two cannot be
// assigned to each other directly.
json::Form json_form(json::Tag<Summary>) {
    return json::record("Summary",
                        json::required("points", &Summary::points),
                        json::defaulted("needs", &Summary::needs));
}

// The reason is the one required part, since there may be no remedy to offer and no link to label.
json::Form json_form(json::Tag<NoSummary>) {
    return json::record("NoSummary",
                        json::required("reason", &NoSummary::reason),
                        json::if_set("action", &NoSummary::action),
                        json::if_set("linkLabel", &NoSummary::link_label));
}

// `on` is the starting selection, not the user's decision. `why` belongs with a false `on`: an
// item that starts selected has nothing to explain. `amount` is text, so it cannot be added up
// without parsing.
json::Form json_form(json::Tag<ActionItem>) {
    return json::record("ActionItem",
                        json::required("id", &ActionItem::id),
                        json::required("label", &ActionItem::label),
                        json::if_set("detail", &ActionItem::detail),
                        json::if_set("amount", &ActionItem::amount),
                        json::required("on", &ActionItem::on),
                        json::if_set("why", &ActionItem::why));
}

}  // namespace pelko::inline records
