#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/tag.h"
#include "core/records/card_parts.h"

namespace pelko::inline records {

/// The kind of answer that a message asks for.
enum class Interaction : std::uint8_t { None, Confirm, PickOne, PickMany, Reply };

/// Reads the word as a model may spell it: in any case, padded, with "-" for "_".
std::optional<Interaction> parse_interaction(std::string_view word);

/// One of the choices of which the user picks one.
struct ReadingChoice {
    std::string label;
    std::optional<std::string> send;
    std::optional<std::string> note;
    bool suggested = false;
    bool operator==(const ReadingChoice&) const = default;
};

/// One of the actions of which the user approves all or some.
struct ReadingAction {
    std::string label;
    std::optional<std::string> detail;
    std::optional<std::string> amount;
    bool on = true;
    std::optional<std::string> why;  ///< The message's caveat, when it is not on.
    bool operator==(const ReadingAction&) const = default;
};

/// The helper model's verdict on an agent's message.
struct Reading {
    CardLevel level = CardLevel::NeedsYou;
    std::string headline;
    std::optional<Interaction> interaction;
    std::vector<std::string> replies;
    std::vector<std::string> points;
    std::string needs;
    std::vector<std::string> next;
    std::string yes;  ///< The whole go-ahead, in the user's voice.
    std::string yes_label;
    std::string no;
    std::vector<ReadingChoice> choices;
    std::string verb;  ///< One imperative word for what the actions do.
    std::vector<ReadingAction> actions;
    bool reply_fallback = false;
    bool operator==(const Reading&) const = default;
};

/// The members of a card that a reading fills, kept to rebuild the card without reading again.
struct AppliedCard {
    std::string title;
    std::optional<Summary> summary;
    std::optional<std::vector<std::string>> next;
    CardLevel level = CardLevel::NeedsYou;
    std::optional<NoSummary> no_summary;
    Primary primary;
    std::optional<std::vector<Secondary>> secondary;
    std::optional<std::string> sends;
    std::optional<std::vector<std::string>> replies;
    std::optional<std::vector<CardOption>> options;
    std::optional<bool> multi;
    std::optional<std::vector<ActionItem>> actions;
    std::optional<std::string> action_verb;
    bool operator==(const AppliedCard&) const = default;
};

/// What the core remembers of how a card was read.
struct CardRecord {
    std::string digest;  ///< Of the text that the card was made from.
    std::optional<Reading> reading;
    std::optional<AppliedCard> applied;
    std::optional<std::string> note;         ///< The card's `pelko_note`.
    std::optional<std::string> body_prefix;  ///< A lead text that the card's body begins with.
    bool quiet = false;                      ///< Nothing in the run needs the user.
    std::optional<std::string> quiet_body;
    bool operator==(const CardRecord&) const = default;
};

json::Form json_form(json::Tag<Interaction>);
json::Form json_form(json::Tag<ReadingChoice>);
json::Form json_form(json::Tag<ReadingAction>);
json::Form json_form(json::Tag<Reading>);
json::Form json_form(json::Tag<AppliedCard>);
json::Form json_form(json::Tag<CardRecord>);

}  // namespace pelko::inline records
