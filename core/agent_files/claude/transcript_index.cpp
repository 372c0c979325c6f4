#include "core/agent_files/claude/transcript_index.h"

#include "base/files.h"
#include "base/json/skim.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/claude/task_tracker.h"
#include "core/agent_files/claude/transcript_line.h"
#include "core/agent_files/file_lines.h"

namespace pelko::claude_files {
namespace {

/// A prompt can be a long paste, which is left on disk.
constexpr size_t kept_prompt_bytes = 4 << 10;
constexpr size_t kept_task_line_bytes = 64 << 10;

/// What the index keeps of a line, read without parsing the rest of it.
struct LineFacts {
    std::string_view uuid;
    std::optional<std::string_view> parent;
    std::optional<std::string_view> logical_parent;
    std::string_view type;
    bool is_side_chain = false;
    bool carries_tool_result = false;
    bool calls_task_tool = false;

    EntryKind kind() const {
        if (type == "user") return carries_tool_result ? EntryKind::ToolResult : EntryKind::User;
        if (type == "assistant")
            return calls_task_tool ? EntryKind::TaskCall : EntryKind::Assistant;
        return EntryKind::Other;
    }
};

/// As with views, the last of two members of one name counts.
void take_content(json::Skim content, LineFacts& facts) {
    facts.carries_tool_result = facts.calls_task_tool = false;
    content.elements([&](json::Skim block) {
        std::string_view type, name;
        block.members([&](std::string_view member, json::Skim value) {
            if (member == "type") type = value.as_string().value_or("");
            if (member == "name") name = value.as_string().value_or("");
        });
        facts.carries_tool_result |= type == "tool_result";
        facts.calls_task_tool |= is_task_tool(name);
    });
}

bool skim_line(std::string_view line, json::Skimmer& skimmer, LineFacts& facts) {
    facts = {};
    return skimmer.skim(line, [&](std::string_view member, json::Skim value) {
        if (member == "uuid") {
            facts.uuid = value.as_string().value_or("");
        } else if (member == "parentUuid") {
            facts.parent = value.as_string();
        } else if (member == "logicalParentUuid") {
            facts.logical_parent = value.as_string();
        } else if (member == "type") {
            facts.type = value.as_string().value_or("");
        } else if (member == "isSidechain") {
            facts.is_side_chain = value.as_bool() == true;
        } else if (member == "message") {
            facts.carries_tool_result = facts.calls_task_tool = false;
            value.members([&](std::string_view name, json::Skim part) {
                if (name == "content") take_content(part, facts);
            });
        }
    });
}

}  // namespace

void TranscriptIndex::extend(const Descriptor& file) {
    json::Skimmer skimmer;
    indexed_bytes_ = agent_files::for_each_finished_line(
        file, indexed_bytes_,
        [&](std::string_view line, std::uint64_t offset) { add_line(line, offset, skimmer); });
}

void TranscriptIndex::add_line(std::string_view text, std::uint64_t offset,
                               json::Skimmer& skimmer) {
    LineFacts line;
    std::string mended;  // Losing a damaged line would cut the conversation in two.
    if (!skim_line(text, skimmer, line)) {
        mended = without_surrogates(text::lossy_utf8(text));
        if (!skim_line(mended, skimmer, line)) line = {};
    }
    if (line.uuid.empty() || (!include_side_chains_ && line.is_side_chain)) return;

    // The logical parent is the link across a compaction.
    const auto parent = line.parent ? line.parent : line.logical_parent;
    const Entry entry{.offset = offset,
                      .length = std::uint32_t(std::min<size_t>(text.size(), UINT32_MAX)),
                      .parent = parent ? number_of(*parent) : none,
                      .kind = line.kind()};
    const UuidNumber number = number_of(line.uuid);
    entry_of_uuid_[number] = size();
    if (entry.kind != EntryKind::Other) leaf_ = size();
    entries_.push_back(entry);
    if (is_worth_keeping(entry)) {
        entries_.back().kept = std::uint32_t(kept_lines_.size());
        kept_lines_.emplace_back(text);
    }
}

/// The lines of task tools, their results, and the prompts after them.
bool TranscriptIndex::is_worth_keeping(const Entry& entry) const {
    switch (entry.kind) {
        case EntryKind::TaskCall:
            return entry.length <= kept_task_line_bytes;
        case EntryKind::ToolResult: {
            const auto call = parent(size() - 1);
            return call && kind(*call) == EntryKind::TaskCall &&
                   entry.length <= kept_task_line_bytes;
        }
        case EntryKind::User:
            return entry.length <= kept_prompt_bytes;
        default:
            return false;
    }
}

TranscriptIndex::UuidNumber TranscriptIndex::number_of(std::string_view uuid) {
    const UuidNumber number = uuid_numbers_.number_of(uuid);
    if (number == entry_of_uuid_.size()) entry_of_uuid_.push_back(none);
    return number;
}

std::optional<EntryIndex> TranscriptIndex::parent(EntryIndex entry) const {
    const UuidNumber parent = entries_[entry].parent;
    if (parent == none || entry_of_uuid_[parent] == none) return std::nullopt;
    return entry_of_uuid_[parent];
}

std::optional<EntryIndex> TranscriptIndex::find(std::string_view uuid) const {
    const auto number = uuid_numbers_.find(uuid);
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
    if (entries_[entry].kept != none)
        return parse_transcript_line(kept_lines_[entries_[entry].kept], parser);
    const auto line = files::read_range(file, entries_[entry].offset, entries_[entry].length);
    return line && line->size() == entries_[entry].length ? parse_transcript_line(*line, parser)
                                                          : json::View();
}

}  // namespace pelko::claude_files
