// A Claude Code transcript, line by line through the lenient reader and whole through the history
// and the catalog, which read it from disk as the application does.

#include "base/clock.h"
#include "base/files.h"
#include "base/text.h"
#include "core/agent_files/claude/transcript_history.h"
#include "core/agent_files/claude/transcript_line.h"
#include "core/agent_files/claude/transcript_summary.h"
#include "tests/fuzz/fuzz.h"

namespace pelko::fuzz {
namespace {

/// Enough for a page to need a cursor on a transcript of a few dozen lines.
constexpr size_t page_items = 8;
/// A cursor that loops would read pages for ever.
constexpr size_t most_pages = 1000;

const Path& transcript_file() {
    static const auto folder = files::TemporaryFolder::create("pelko-fuzz-transcript").value();
    static const Path file = folder.path() / "chat.jsonl";
    return file;
}

void try_lines(std::string_view input) {
    json::Parser parser;
    for (const auto line : text::lines(input)) {
        const auto view = claude_files::parse_transcript_line(std::string(line), parser);
        if (!view.exists()) continue;
        for (const auto& item : claude_files::parse_claude_transcript_line(view)) {
            require(!item.id.empty(), "an item has an id");
        }
        if (const auto typed = claude_files::transcript_user_text(view)) {
            require(text::is_valid_utf8(*typed), "what the user typed is text");
        }
        claude_files::line_user_timestamp(view);
    }
}

void try_file(std::string_view input) {
    const Path& file = transcript_file();
    require(files::write(file, input).has_value(), "the transcript can be written");

    claude_files::TranscriptIndexes indexes;
    std::optional<std::string> before;
    size_t pages = 0;
    do {
        const auto page = indexes.page(file, before, page_items);
        require(!page.before || page.before != before, "a cursor leads to an older page");
        before = page.before;
    } while (before && ++pages < most_pages);
    require(pages < most_pages, "the pages of a transcript come to an end");

    indexes.tracker(file);
    claude_files::summarize_transcript(file.string(), input.size(), wall_now(), nullptr);
    claude_files::transcript_last_user_time(file);
}

}  // namespace

void try_input(std::string_view input) {
    try_lines(input);
    try_file(input);
}

}  // namespace pelko::fuzz
