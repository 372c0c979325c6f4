#include "core/agent_files/claude/transcript_index.h"

#include "base/files.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/claude/task_tracker.h"
#include "core/agent_files/claude/transcript_line.h"
#include "core/agent_files/file_lines.h"

namespace pelko::claude_files {
namespace {

/// Losing a damaged line would cut the conversation in two.
json::View parse_line(std::string_view line, json::Parser& parser) {
    const auto view = parser.parse(line);
    return view.exists() ? view : parser.parse(without_surrogates(text::lossy_utf8(line)));
}

EntryKind kind_of(json::View line) {
    const auto type = line["type"].string_or();
    if (type != "user" && type != "assistant") return EntryKind::Other;
    for (const auto block : line["message"]["content"].elements()) {
        if (type == "user" && block["type"].string_or() == "tool_result")
            return EntryKind::ToolResult;
        if (type == "assistant" && is_task_tool(block["name"].string_or()))
            return EntryKind::TaskCall;
    }
    return type == "user" ? EntryKind::User : EntryKind::Assistant;
}

}  // namespace

void TranscriptIndex::extend(const Descriptor& file) {
    json::Parser parser;
    indexed_bytes_ = agent_files::for_each_finished_line(
        file, indexed_bytes_,
        [&](std::string_view line, std::uint64_t offset) { add_line(line, offset, parser); });
}

void TranscriptIndex::add_line(std::string_view text, std::uint64_t offset, json::Parser& parser) {
    const auto line = parse_line(text, parser);
    const auto uuid = line["uuid"].string_or();
    if (uuid.empty() || (!include_side_chains_ && line["isSidechain"].is_true())) return;

    // The logical parent is the link across a compaction.
    auto parent = line["parentUuid"].as_string();
    if (!parent) parent = line["logicalParentUuid"].as_string();
    const Entry entry{.offset = offset,
                      .length = std::uint32_t(std::min<size_t>(text.size(), UINT32_MAX)),
                      .parent = parent ? number_of(*parent) : none,
                      .kind = kind_of(line)};
    const UuidNumber number = number_of(uuid);
    entry_of_uuid_[number] = size();
    if (entry.kind != EntryKind::Other) leaf_ = size();
    entries_.push_back(entry);
}

TranscriptIndex::UuidNumber TranscriptIndex::number_of(std::string_view uuid) {
    const auto [known, is_new] =
        uuid_numbers_.try_emplace(std::string(uuid), entry_of_uuid_.size());
    if (is_new) entry_of_uuid_.push_back(none);
    return known->second;
}

std::optional<EntryIndex> TranscriptIndex::parent(EntryIndex entry) const {
    const UuidNumber parent = entries_[entry].parent;
    if (parent == none || entry_of_uuid_[parent] == none) return std::nullopt;
    return entry_of_uuid_[parent];
}

std::optional<EntryIndex> TranscriptIndex::find(const std::string& uuid) const {
    const auto* number = lookup(uuid_numbers_, uuid);
    if (!number || entry_of_uuid_[*number] == none) return std::nullopt;
    return entry_of_uuid_[*number];
}

std::vector<EntryIndex> TranscriptIndex::branch() const {
    std::vector<EntryIndex> messages;
    std::vector<bool> visited(size());  // The links may form a loop.
    for (auto entry = leaf_; entry && !visited[*entry]; entry = parent(*entry)) {
        visited[*entry] = true;
        if (kind(*entry) != EntryKind::Other) messages.push_back(*entry);
    }
    std::ranges::reverse(messages);
    return messages;
}

json::View TranscriptIndex::read(const Descriptor& file, EntryIndex entry,
                                 json::Parser& parser) const {
    const auto line = files::read_at(file, entries_[entry].offset, entries_[entry].length);
    return line && line->size() == entries_[entry].length ? parse_line(*line, parser)
                                                          : json::View();
}

}  // namespace pelko::claude_files
