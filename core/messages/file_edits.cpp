/*
 * Turns the input of an agent's edit tools into a list of files with marked lines and counts. Old
 * and new texts are diffed, while input that is already a patch is filtered line by line; both
 * ways normally end in one function that counts the lines and charges the shared budget. The
 * finished list is then measured as a whole and cut down if it is too large. A file can lose its
 * lines and keep its counts, and where its changes cannot be worked out the path stands alone.
 */
#include "core/messages/file_edits.h"

#include <algorithm>

#include "base/json/codec.h"
#include "base/text.h"
#include "core/messages/line_diff.h"

namespace pelko::messages {
namespace {

constexpr size_t longest_path_chars = 1024;
constexpr size_t most_lines = 1500;
constexpr size_t most_files = 128;
constexpr size_t largest_diffed_bytes = 1024 * 1024;
constexpr size_t largest_list_bytes = 64 * 1024;
constexpr size_t context_lines = 2;
// Told apart from content by its first character, since the other shown lines begin with a space,
// "+", "-" or a backslash.
constexpr std::string_view hunk_separator = "@";

using ShownLines = std::vector<std::string>;

// The fallback for a file whose changes cannot be worked out: neither counts nor lines are set.
FileEdit path_alone(std::string_view path) {
    return {.path = std::string(text::first_chars(path, longest_path_chars))};
}

std::vector<FileEdit> count_alone(size_t files) {
    return {path_alone(fmt::format("{} files", files))};
}

std::string moved_path(std::string_view from, std::string_view to) {
    return fmt::format("{} → {}", from, to);
}

FileEdit file_edit_from_lines(DiffBudget& budget, std::string_view path, ShownLines lines) {
    auto edit = path_alone(path);
    // An empty list costs nothing to count, so it keeps its zero counts even after the deadline.
    if (!lines.empty() && budget.is_late()) return edit;
    edit.added = std::ranges::count_if(lines, [](auto& line) { return line.starts_with('+'); });
    edit.removed = std::ranges::count_if(lines, [](auto& line) { return line.starts_with('-'); });
    if (lines.size() > most_lines) return edit;

    // Measured as JSON because quotes and escapes add to the size. A list that does not fit is not
    // charged, so a smaller file after it can still show its lines.
    if (const size_t bytes = json::to_text(lines).size(); bytes <= budget.bytes) {
        budget.bytes -= bytes;
        edit.lines = std::move(lines);
    }
    return edit;
}

/// A file that is written or removed whole.
FileEdit one_sided_edit(DiffBudget& budget, std::string_view path, LineChange change,
                        std::string_view content) {
    const auto lines = text::lines(content);
    if (lines.size() > most_lines || content.size() > largest_diffed_bytes ||
        content.contains('\0')) {
        auto edit = path_alone(path);
        // All lines are on one side: for 2000 removed lines, `added` is 0 and `removed` is 2000 -
        // 0; for 2000 added ones, `removed` is 2000 - 2000.
        edit.added = change == LineChange::Added ? lines.size() : 0;
        edit.removed = lines.size() - *edit.added;
        return edit;
    }
    ShownLines shown;
    // The counting in file_edit_from_lines relies on the value of `change` being the "+" or "-"
    // mark itself.
    for (const auto line : lines) shown.push_back(char(change) + std::string(line));
    return file_edit_from_lines(budget, path, std::move(shown));
}

// Keeps the break on each line: "a\nb" gives "a\n" and "b". A last line that only gains or loses
// its break thus differs in the diff, and hunk_lines can see that the break is absent.
std::vector<std::string_view> lines_with_breaks(std::string_view content) {
    std::vector<std::string_view> lines;
    while (!content.empty()) {
        lines.push_back(content.substr(0, std::min(content.find('\n'), content.size() - 1) + 1));
        content.remove_prefix(lines.back().size());
    }
    return lines;
}

/// The changed lines with a little context, and a separator wherever lines are left out between.
ShownLines hunk_lines(std::span<const DiffLine> diff) {
    ShownLines shown;
    bool in_gap = false;
    for (size_t at = 0; at < diff.size(); ++at) {
        const size_t from = at - std::min(at, context_lines);
        const auto around =
            diff.subspan(from, std::min(diff.size(), at + context_lines + 1) - from);
        if (std::ranges::all_of(around,
                                [](auto& line) { return line.change == LineChange::Kept; })) {
            // A gap before the first shown line gets no separator. One at the end gets none
            // either, because the separator is written only once another line follows.
            in_gap = !shown.empty();
            continue;
        }
        if (std::exchange(in_gap, false)) shown.emplace_back(hunk_separator);

        const auto [change, line] = diff[at];
        const auto content = text::trim_end(line, U"\r\n");
        shown.push_back(char(change) + std::string(content));
        // Nothing was trimmed, so the line had no break. The note begins with a backslash, which
        // keeps it out of both counts.
        if (change != LineChange::Kept && content.size() == line.size()) {
            shown.emplace_back("\\ No newline at end of file");
        }
    }
    return shown;
}

bool is_file_header(std::string_view line) {
    return line.starts_with("--- ") || line.starts_with("+++ ") || line.starts_with("diff ") ||
           line.starts_with("index ");
}

FileEdits multi_edit(std::string_view path, const json::Value& pairs) {
    const auto is_pair = [](const json::Value& pair) {
        return pair["old_string"].is_string() && pair["new_string"].is_string();
    };
    // The check for an empty list is needed, since all_of holds for one.
    if (pairs.elements().empty() || !std::ranges::all_of(pairs.elements(), is_pair)) {
        return std::nullopt;
    }
    DiffBudget budget;
    ShownLines combined;
    for (const auto& pair : pairs.elements()) {
        auto edit = unified_diff_text(budget, path, pair["old_string"].string_or(),
                                      pair["new_string"].string_or());
        // One pair without lines drops the lines of all, so that part of the call is not shown as
        // the whole.
        if (!edit.lines) return std::vector{path_alone(path)};
        // Holds for each pair but the first. The loop must go by reference for the addresses to
        // match.
        if (&pair != pairs.elements().data()) combined.emplace_back(hunk_separator);
        std::ranges::move(*edit.lines, std::back_inserter(combined));
    }
    // The lines were already charged to `budget` pair by pair, so the joined list gets a fresh one
    // instead of paying twice.
    DiffBudget whole;
    return finish_file_edits({file_edit_from_lines(whole, path, std::move(combined))});
}

text::Halves header_and_body(std::string_view section) {
    return text::split_first(section, "\n").value_or(text::Halves{.before = section});
}

/// Codex's envelope: a "*** Update File: path" section for each file, and for a file that moves a
/// "*** Move to: path" section after it, which then holds the hunks.
FileEdits patch_envelope_edits(std::string_view envelope) {
    DiffBudget budget;
    std::vector<FileEdit> edits;
    // Lines such as "*** End Patch" become sections of their own, which the search for " File: "
    // then passes over.
    const auto sections = text::split(envelope, "\n*** ");
    for (auto section = sections.begin(); section != sections.end(); ++section) {
        auto [header, body] = header_and_body(*section);
        const auto verb_and_path = text::split_first(header, " File: ");
        if (!verb_and_path) continue;
        if (edits.size() == most_files) return std::vector{path_alone("Many files")};

        std::string path(text::trim(verb_and_path->after));
        const auto next = std::next(section);
        if (const auto move =
                next == sections.end() ? std::nullopt : text::strip_prefix(*next, "Move to: ")) {
            const auto [destination, hunks] = header_and_body(*move);
            path = moved_path(path, text::trim(destination));
            body = hunks;
            // The move's section is used up here, so the loop must not visit it again.
            ++section;
        }
        // With an empty body, file_edit_from_patch would give the path alone. This way the
        // deletion gets zero counts.
        const bool is_bare_deletion = verb_and_path->before == "Delete" && body.empty();
        edits.push_back(is_bare_deletion ? file_edit_from_lines(budget, path, {})
                                         : file_edit_from_patch(budget, path, body));
    }
    return finish_file_edits(std::move(edits));
}

FileEdit codex_file_change(DiffBudget& budget, std::string_view path, const json::Value& change) {
    const auto diff = change["diff"].as_string();
    if (!diff) return path_alone(path);

    const auto& kind = change["kind"];
    // `kind` may be the type's name itself or an object that holds it under "type".
    const auto type = kind.string_or(kind["type"].string_or());
    // For a deleted or added file, `diff` is taken as the file's whole content, not as a patch.
    auto edit = type == "delete" ? unified_diff_text(budget, path, *diff, "")
                : type == "add"  ? unified_diff_text(budget, path, "", *diff)
                                 : file_edit_from_patch(budget, path, *diff);
    const auto& destination = kind["move_path"].is_string() ? kind["move_path"] : kind["movePath"];
    if (destination.is_string()) {
        edit.path = moved_path(edit.path, path_alone(destination.string_or()).path);
    }
    return edit;
}

}  // namespace

FileEdit unified_diff_text(DiffBudget& budget, std::string_view path, std::string_view old_text,
                           std::string_view new_text) {
    // Two empty texts also end here, as an addition of no lines.
    if (old_text.empty()) return one_sided_edit(budget, path, LineChange::Added, new_text);
    if (new_text.empty()) return one_sided_edit(budget, path, LineChange::Removed, old_text);
    if (old_text.size() + new_text.size() > largest_diffed_bytes || old_text.contains('\0') ||
        new_text.contains('\0') || budget.is_late()) {
        return path_alone(path);
    }
    // The diff stops at the shared deadline and then gives nothing, which leaves the path alone.
    const auto diff =
        diff_lines(lines_with_breaks(old_text), lines_with_breaks(new_text), budget.deadline);
    return diff ? file_edit_from_lines(budget, path, hunk_lines(*diff)) : path_alone(path);
}

FileEdit file_edit_from_patch(DiffBudget& budget, std::string_view path, std::string_view patch) {
    if (patch.contains('\0') || budget.is_late()) return path_alone(path);
    ShownLines shown;
    bool in_hunks = false;
    for (const auto line : text::lines(patch)) {
        if (line.empty() || line == "*** End of File") continue;
        // Headers count only before the first hunk. Later, "--- a" is a removed line that reads
        // "-- a".
        if (!in_hunks && is_file_header(line)) continue;
        in_hunks = true;
        if (line.starts_with("@@")) {
            // The positions in the "@@" line are dropped, and the first hunk needs no separator:
            // "@@", "-a", "@@", "+b" become "-a", "@", "+b".
            if (!shown.empty()) shown.emplace_back(hunk_separator);
        } else if (std::string_view(" +-\\").contains(line.front())) {
            shown.emplace_back(line);
        } else {
            return path_alone(path);  // Such as "Binary files a and b differ".
        }
    }
    return shown.empty() ? path_alone(path) : file_edit_from_lines(budget, path, std::move(shown));
}

FileEdits finish_file_edits(std::vector<FileEdit> edits) {
    if (edits.empty()) return std::nullopt;
    const auto fits = [&] { return json::to_text(edits).size() <= largest_list_bytes; };
    if (fits()) return edits;
    // The lines go from all files at once, so no file looks unchanged next to the others. If long
    // paths alone are still too much, only the number of files is left.
    for (auto& edit : edits) edit.lines.reset();
    return fits() ? edits : count_alone(edits.size());
}

FileEdits tool_file_edits(std::string_view tool_name, const json::Value& input) {
    // Comes before the path check because a patch names its files inside the envelope.
    if (tool_name == "apply_patch") return patch_envelope_edits(input["command"].string_or());

    const auto path =
        input[input["file_path"].is_string() ? "file_path" : "notebook_path"].as_string();
    if (!path) return std::nullopt;
    const auto replacing = [&](const json::Value& old_text,
                               const json::Value& new_text) -> FileEdits {
        if (!old_text.is_string() || !new_text.is_string()) return std::nullopt;
        DiffBudget budget;
        return finish_file_edits(
            {unified_diff_text(budget, *path, old_text.string_or(), new_text.string_or())});
    };
    if (tool_name == "Edit") return replacing(input["old_string"], input["new_string"]);
    // No old text is at hand, so the whole content shows as added, even if the file exists.
    if (tool_name == "Write") return replacing("", input["content"]);
    if (tool_name == "NotebookEdit") return replacing("", input["new_source"]);
    if (tool_name == "MultiEdit") return multi_edit(*path, input["edits"]);
    return std::nullopt;
}

FileEdits codex_file_changes(const json::Value& changes) {
    if (changes.elements().size() > most_files) return count_alone(changes.elements().size());
    DiffBudget budget;
    std::vector<FileEdit> edits;
    for (const auto& change : changes.elements()) {
        const auto path = change["path"].as_string();
        // One change without a path voids the whole list, rather than leaving that change out
        // unnoticed.
        if (!path) return std::nullopt;
        edits.push_back(codex_file_change(budget, *path, change));
    }
    return finish_file_edits(std::move(edits));
}

}  // namespace pelko::messages
