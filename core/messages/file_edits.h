#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json/value.h"
#include "core/records/card_parts.h"

/// What an approval card shows of the changes that an agent wants to make. Cards travel to phones,
/// so time and size are bounded: at a bound the lines go first, then the counts, and the file stays
/// listed.
namespace pelko::messages {

/// What all the files of one card may spend together.
struct DiffBudget {
    size_t bytes = 48 * 1024;  ///< Of line lists, counted as JSON.
    Instant deadline = steady_now() + 120ms;

    bool is_late() const { return steady_now() > deadline; }
};

using FileEdits = std::optional<std::vector<FileEdit>>;

/// From the old and the new text.
FileEdit unified_diff_text(DiffBudget& budget, std::string_view path, std::string_view old_text,
                           std::string_view new_text);
/// From the text of a unified diff.
FileEdit file_edit_from_patch(DiffBudget& budget, std::string_view path, std::string_view patch);

/// The list for a card, made small enough; nothing for an empty one.
FileEdits finish_file_edits(std::vector<FileEdit> edits);

/// The changes of a call of Edit, Write, NotebookEdit, MultiEdit or apply_patch. Nothing for other
/// tools and for input that lacks a member.
FileEdits tool_file_edits(std::string_view tool_name, const json::Value& input);

/// The changes in the "changes" member of a Codex file-change item.
FileEdits codex_file_changes(const json::Value& changes);

}  // namespace pelko::messages
