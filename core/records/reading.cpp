/*
 * Describes the JSON of a model's reading of a message, of the card members made from it, and of
 * the record that keeps both. What a model writes is met with leniency: most members of a reading
 * may be left out, and the interaction word is normalised before it is looked up. `Reading` sends
 * that word through `read_interaction`, which relies on `parse_interaction`. `CardRecord` wraps a
 * reading and an applied card as two independent optionals, so one can be present without the
 * other.
 */
#include "core/records/reading.h"

#include "base/json/form.h"
#include "base/text.h"

namespace pelko::inline records {

// Trims, lowers the case and then turns every "-" into "_", so " Pick-One " becomes "pick_one" and
// gives `PickOne`. Spaces inside the word stay, so "pick one" matches no name.
std::optional<Interaction> parse_interaction(std::string_view word) {
    return json::from_name<Interaction>(
        text::replace_all(text::ascii_lower(text::trim(word)), "-", "_"));
}

namespace {

/// Whatever names no interaction is no interaction, not an error.
bool read_interaction(json::Reader& reader, std::optional<Interaction>& interaction) {
    // A number, null, list or object is stepped over so that the reader stands behind the value
    // and can go on with the next key. `interaction` is left untouched.
    if (reader.peek() != json::Kind::String) return reader.skip_value();
    std::string_view word;
    if (!reader.read_string(word)) return false;
    // An unknown word assigns an empty optional, and the read still succeeds. False is returned
    // only when the reader itself fails.
    interaction = parse_interaction(word);
    return true;
}

}  // namespace

// The names have to stay in lower case with underscores, the form that `parse_interaction`
// produces; a name with a capital or a hyphen could not be matched there. "none" is a value of its
// own, distinct from an unset interaction.
json::Form json_form(json::Tag<Interaction>) {
    return json::enumeration<Interaction>({
        {Interaction::None, "none"},
        {Interaction::Confirm, "confirm"},
        {Interaction::PickOne, "pick_one"},
        {Interaction::PickMany, "pick_many"},
        {Interaction::Reply, "reply"},
    });
}

json::Form json_form(json::Tag<ReadingChoice>) {
    return json::record("ReadingChoice",
                        json::required("label", &ReadingChoice::label),
                        json::defaulted("send", &ReadingChoice::send),
                        json::defaulted("note", &ReadingChoice::note),
                        json::defaulted("suggested", &ReadingChoice::suggested).or_null());
}

// `on` starts as true in the struct, so an action that does not mention it counts as switched on.
json::Form json_form(json::Tag<ReadingAction>) {
    return json::record("ReadingAction",
                        json::required("label", &ReadingAction::label),
                        json::defaulted("detail", &ReadingAction::detail),
                        json::defaulted("amount", &ReadingAction::amount),
                        json::defaulted("on", &ReadingAction::on).or_null(),
                        json::defaulted("why", &ReadingAction::why));
}

// `or_null()` marks strings, lists and flags, whose C++ types have no state for null; in the
// result, null and empty look alike. The keys here use underscores, as in `yes_label`, whereas
// `AppliedCard` uses camel case.
json::Form json_form(json::Tag<Reading>) {
    return json::record(
        "Reading",
        json::required("level", &Reading::level),
        json::required("headline", &Reading::headline),
        json::defaulted("interaction", &Reading::interaction).read_with<read_interaction>(),
        json::defaulted("replies", &Reading::replies).or_null(),
        json::defaulted("points", &Reading::points).or_null(),
        json::defaulted("needs", &Reading::needs).or_null(),
        json::defaulted("next", &Reading::next).or_null(),
        json::defaulted("yes", &Reading::yes).or_null(),
        json::defaulted("yes_label", &Reading::yes_label).or_null(),
        json::defaulted("no", &Reading::no).or_null(),
        json::defaulted("choices", &Reading::choices).or_null(),
        json::defaulted("verb", &Reading::verb).or_null(),
        json::defaulted("actions", &Reading::actions).or_null(),
        json::if_set("reply_fallback", &Reading::reply_fallback));
}

// The lists are optionals around vectors, so an unset list and an empty one remain different
// values in the record. `multi` likewise has three states: unset, false and true.
json::Form json_form(json::Tag<AppliedCard>) {
    return json::record("AppliedCard",
                        json::required("title", &AppliedCard::title),
                        json::if_set("summary", &AppliedCard::summary),
                        json::if_set("next", &AppliedCard::next),
                        json::required("level", &AppliedCard::level),
                        json::if_set("noSummary", &AppliedCard::no_summary),
                        json::required("primary", &AppliedCard::primary),
                        json::if_set("secondary", &AppliedCard::secondary),
                        json::if_set("sends", &AppliedCard::sends),
                        json::if_set("replies", &AppliedCard::replies),
                        json::if_set("options", &AppliedCard::options),
                        json::if_set("multi", &AppliedCard::multi),
                        json::if_set("actions", &AppliedCard::actions),
                        json::if_set("actionVerb", &AppliedCard::action_verb));
}

// The digest ties the record to the text its card was made from, so it must be present and not
// empty, and it gets no tolerance.
json::Form json_form(json::Tag<CardRecord>) {
    return json::record("CardRecord",
                        json::required("digest", &CardRecord::digest).non_empty(),
                        // The rest holds the user's note, which a damaged reading must not cost.
                        json::if_set("reading", &CardRecord::reading).tolerant(),
                        json::if_set("applied", &CardRecord::applied).tolerant(),
                        json::if_set("note", &CardRecord::note),
                        json::if_set("bodyPrefix", &CardRecord::body_prefix),
                        json::if_set("quiet", &CardRecord::quiet),
                        json::if_set("quietBody", &CardRecord::quiet_body));
}

}  // namespace pelko::inline records
