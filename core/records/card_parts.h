#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/tag.h"

namespace pelko::inline records {

/// How much a card, or the message behind it, needs the user.
enum class CardLevel : std::uint8_t { NeedsYou, WorthReading, Nothing };

/// One changed file, with the changed lines to show.
struct FileEdit {
    std::string path;
    std::optional<std::uint64_t> added;
    std::optional<std::uint64_t> removed;
    std::optional<std::vector<std::string>> lines;
    bool operator==(const FileEdit&) const = default;
};

/// A labelled block of further text, such as the command an agent wants to run.
struct Detail {
    std::string label;
    std::string text;
    bool mono = false;  ///< Shown in a fixed-width font.
    bool operator==(const Detail&) const = default;
};

/// A choice on a card; an answer names it in `option_ids`.
struct CardOption {
    std::string id;
    std::string label;
    std::optional<std::string> send;  ///< What choosing it sends to the agent.
    std::optional<bool> suggested;
    std::optional<std::string> note;
    std::optional<bool> disabled;
    std::optional<std::string> path;     ///< A file that the choice concerns.
    std::optional<std::string> preview;  ///< Pre-formatted text, shown while it is picked.
    bool operator==(const CardOption&) const = default;
};

struct Stat {
    std::string value;
    std::string label;
    bool operator==(const Stat&) const = default;
};

enum class RowTone : std::uint8_t { NeedsYou, Finished, Working };

struct BriefRow {
    RowTone tone = RowTone::NeedsYou;
    std::string label;
    std::optional<std::string> hint;
    std::uint32_t count = 0;
    bool operator==(const BriefRow&) const = default;
};

/// A link that the core opens when it is given the id.
struct Link {
    std::string id;
    std::string label;
    bool operator==(const Link&) const = default;
};

/// The main button.
struct Primary {
    std::string label;
    std::optional<std::string> send;  ///< What pressing it sends to the agent.
    std::optional<bool> risky;
    std::optional<bool> needs_note;
    bool operator==(const Primary&) const = default;
};

/// A further button; its id is the `action` of the answer.
struct Secondary {
    std::string id;
    std::string label;
    std::optional<bool> needs_note;
    bool operator==(const Secondary&) const = default;
};

/// The routine whose run made a card.
struct RoutineTag {
    std::string id;
    std::string name;
    bool failed = false;
    bool operator==(const RoutineTag&) const = default;
};

struct WebLink {
    std::string url;
    std::string label;
    bool operator==(const WebLink&) const = default;
};

enum class ChipKind : std::uint8_t { Link, Pr, Issue, Commit, File };

/// A small tag for something that a card names. Only one with a target can be opened.
struct Chip {
    std::string id;
    ChipKind kind = ChipKind::Link;
    std::string label;
    std::string title;  ///< Shown while pointing at the chip.
    std::optional<std::string> target;
    bool operator==(const Chip&) const = default;
};

struct Summary {
    std::vector<std::string> points;
    std::string needs;
    bool operator==(const Summary&) const = default;
};

/// Why a card has no summary, and what the user can do about it.
struct NoSummary {
    std::string reason;
    std::optional<std::string> action;  ///< A short code for the remedy.
    std::optional<std::string> link_label;
    bool operator==(const NoSummary&) const = default;
};

/// One of several actions of which the user approves all or some.
struct ActionItem {
    std::string id;
    std::string label;
    std::optional<std::string> detail;
    std::optional<std::string> amount;
    bool on = false;                 ///< Starts selected.
    std::optional<std::string> why;  ///< Why it starts unselected.
    bool operator==(const ActionItem&) const = default;
};

json::Form json_form(json::Tag<CardLevel>);
json::Form json_form(json::Tag<FileEdit>);
json::Form json_form(json::Tag<Detail>);
json::Form json_form(json::Tag<CardOption>);
json::Form json_form(json::Tag<Stat>);
json::Form json_form(json::Tag<RowTone>);
json::Form json_form(json::Tag<BriefRow>);
json::Form json_form(json::Tag<Link>);
json::Form json_form(json::Tag<Primary>);
json::Form json_form(json::Tag<Secondary>);
json::Form json_form(json::Tag<RoutineTag>);
json::Form json_form(json::Tag<WebLink>);
json::Form json_form(json::Tag<ChipKind>);
json::Form json_form(json::Tag<Chip>);
json::Form json_form(json::Tag<Summary>);
json::Form json_form(json::Tag<NoSummary>);
json::Form json_form(json::Tag<ActionItem>);

}  // namespace pelko::inline records
