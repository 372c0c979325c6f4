#include "core/agent_files/claude/transcript_summary.h"

#include "base/files.h"
#include "base/text.h"
#include "core/agent_files/claude/transcript_line.h"
#include "core/messages/titles.h"

namespace pelko::claude_files {
namespace {

using messages::title_line;

constexpr size_t end_bytes = 64 << 10;
constexpr size_t title_chars = 100;
constexpr size_t message_chars = 300;

bool take_unless_blank(std::string& into, json::View text, size_t limit) {
    if (text::is_blank(text.string_or())) return false;
    into = title_line(text.string_or(), limit);
    return true;
}

void note_first(CatalogEntry& entry, json::View line) {
    if (entry.cwd.empty()) entry.cwd = line["cwd"].string_or();
    if (!entry.first_prompt.empty()) return;
    if (const auto prompt = transcript_user_text(line)) {
        entry.first_prompt = title_line(messages::strip_attached_list(*prompt), message_chars);
        entry.entrypoint = line["entrypoint"].string_or();
    }
}

void note_latest(CatalogEntry& entry, json::View line) {
    const auto type = line["type"].string_or();
    if (type == "assistant") {
        for (const auto block : line["message"]["content"].elements()) {
            if (block["type"].string_or() != "text") continue;
            take_unless_blank(entry.last_reply, block["text"], message_chars);
        }
    } else if (type == "last-prompt") {
        take_unless_blank(entry.last_prompt, line["lastPrompt"], message_chars);
    } else if (type == "custom-title") {
        entry.named |= take_unless_blank(entry.title, line["customTitle"], title_chars);
    } else if (const auto prompt = transcript_user_text(line)) {
        entry.last_prompt = title_line(*prompt, message_chars);
    }
}

}  // namespace

std::optional<CatalogEntry> summarize_transcript(const std::string& path, std::uint64_t size,
                                                 Timestamp modified, const CatalogEntry* earlier) {
    const auto file = files::open_to_read(path);
    if (!file) return std::nullopt;
    json::Parser parser;

    CatalogEntry entry{.id = Path(path).stem(), .path = path};
    if (earlier && earlier->size >= end_bytes && size > earlier->size) {
        entry = *earlier;
        entry.last_prompt.clear();
        entry.last_reply.clear();
    } else {
        const auto head = files::read_at(*file, 0, std::min<uint64_t>(size, end_bytes));
        if (!head) return std::nullopt;
        for (const auto text : text::lines(*head)) {
            const auto line = parse_transcript_line(text, parser);
            note_first(entry, line);
            note_latest(entry, line);
        }
    }
    if (size > end_bytes) {
        const auto tail = files::read_at(*file, size - end_bytes, end_bytes);
        if (!tail) return std::nullopt;
        // The first line is cut.
        for (const auto text : text::lines(*tail) | std::views::drop(1)) {
            note_latest(entry, parse_transcript_line(text, parser));
        }
    }

    if (entry.title.empty()) entry.title = title_line(entry.first_prompt, title_chars);
    entry.lower_texts = text::to_lower(
        fmt::format("{}\n{}\n{}", entry.first_prompt, entry.last_prompt, entry.last_reply));
    entry.size = size;
    entry.modified_at = modified;
    entry.last_active = rfc3339_ms(modified);
    return entry;
}

}  // namespace pelko::claude_files
