#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/tag.h"
#include "base/time.h"
#include "core/records/agent.h"
#include "core/records/card_parts.h"
#include "core/records/file_ref.h"
#include "core/records/machine.h"

namespace pelko::inline records {

enum class CardKind : std::uint8_t { Permission, Question, Finished, Brief, Setup };

/// One entry of the deck: something that waits on the user or is worth a look.
/// An absent list differs from an empty one, and an absent flag from a false one.
struct Card {
    std::string id;
    /// The fingerprint, on the copies that go to other devices.
    std::optional<std::string> revision;
    CardKind kind = CardKind::Permission;
    /// The agent asks this while it goes on working.
    std::optional<bool> non_blocking;
    std::optional<std::string> session_id;
    std::optional<AgentKind> agent;
    std::optional<std::string> session_title;
    std::optional<std::string> project;
    /// The agent that started the card's session, when an agent did.
    std::optional<AgentKind> started_by;
    std::string created_at;
    std::string title;
    std::optional<std::string> body;
    std::optional<Detail> detail;
    std::optional<std::vector<CardOption>> options;
    /// Several options may be picked.
    std::optional<bool> multi;
    std::optional<std::vector<Stat>> stats;
    std::optional<std::vector<BriefRow>> rows;
    std::optional<std::vector<Link>> links;
    Primary primary;
    std::optional<std::vector<Secondary>> secondary;
    bool allow_note = false;
    std::optional<std::string> expires_at;
    std::optional<std::vector<std::string>> points;
    std::optional<std::vector<std::string>> needs;
    std::optional<RoutineTag> routine;
    /// Pelko's own remark, such as why a reply cannot go through.
    std::optional<std::string> pelko_note;
    std::optional<std::vector<WebLink>> web_links;
    std::optional<std::vector<Chip>> chips;
    std::optional<std::uint64_t> more_chips;
    std::optional<Summary> summary;
    std::optional<std::vector<std::string>> replies;
    /// Instructions to offer when nothing waits on the user.
    std::optional<std::vector<std::string>> next;
    /// What the main button sends when there is no note and it has no text of its own.
    std::optional<std::string> sends;
    std::optional<CardLevel> level;
    std::optional<Machine> machine;
    std::optional<std::vector<ActionItem>> actions;
    std::optional<std::string> action_verb;
    std::optional<NoSummary> no_summary;
    std::optional<bool> summarising;
    std::optional<std::vector<FileRef>> files;
    /// When a card that the user put off comes back to the deck.
    std::optional<Timestamp> return_at;
    /// The card asks to approve the plan that an agent presents on leaving plan mode.
    bool plan_approval = false;
    std::optional<std::vector<FileEdit>> edits;
    /// What the user wrote in an answer to this card that was taken back, for every window and
    /// phone to put in the note again. It lives as long as the card.
    std::optional<std::string> draft;
    bool operator==(const Card&) const = default;
};

/// The user's decision on a card, from a window or from another device.
struct Answer {
    std::string card_id;
    /// "primary", "skip", or the id of one of the card's further buttons.
    std::string action;
    std::optional<std::vector<std::string>> option_ids;
    std::optional<std::string> note;
    /// With "skip": when the card comes back.
    std::optional<Timestamp> return_at;
    bool operator==(const Answer&) const = default;
};

/// 32 hexadecimal digits that change whenever something that the user answers on changes, so that
/// an answer given to an older version of the card can be refused.
std::string card_fingerprint(const Card& card);

/// A permission or a question: an agent's request, which ends with the agent's process.
inline bool is_request_card(const Card& card) {
    return card.kind == CardKind::Permission || card.kind == CardKind::Question;
}

json::Form json_form(json::Tag<CardKind>);
json::Form json_form(json::Tag<Card>);
json::Form json_form(json::Tag<Answer>);

}  // namespace pelko::inline records
