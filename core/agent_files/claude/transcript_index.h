#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/descriptor.h"
#include "base/json/skim.h"
#include "base/json/view.h"
#include "core/agent_files/claude/uuid_numbers.h"
#include "core/agent_files/file_lines.h"

namespace pelko::claude_files {

struct LineFacts;

/// A position among the indexed lines of a transcript.
using EntryIndex = std::uint32_t;

enum class EntryKind : std::uint8_t {
    Other,  ///< Not a message. It only links others.
    Assistant,
    TaskCall,  ///< An assistant message that calls a task tool.
    User,
    ToolResult,  ///< A user message that carries a tool's result.
};

/// Where the lines of a transcript lie and how they hang together. Every line names its parent, so
/// the file is a tree, and the conversation is the branch that ends at the newest message.
class TranscriptIndex {
public:
    /// A sub-agent's transcript is all side chain; in any other, side chains are left out.
    explicit TranscriptIndex(bool include_side_chains)
        : include_side_chains_(include_side_chains) {}

    /// Takes in the lines that were finished since the last call.
    void extend(const Descriptor& file);
    std::uint64_t indexed_bytes() const { return lines_.offset; }

    EntryIndex size() const { return EntryIndex(entries_.size()); }
    EntryKind kind(EntryIndex entry) const { return entries_[entry].kind; }
    std::optional<EntryIndex> parent(EntryIndex entry) const;
    /// The last line that carries the uuid.
    std::optional<EntryIndex> find(std::string_view uuid) const;

    /// The messages of the conversation, oldest first.
    std::vector<EntryIndex> branch() const;

    /// The results that hang off the branch's tool calls: each call of a reply has a line of its
    /// own, the next call's line hangs on it, and so does that call's result, so that only the last
    /// result lies on the branch. By the line of the call, in the order of the file.
    std::vector<std::pair<EntryIndex, EntryIndex>> side_results(
        std::span<const EntryIndex> branch) const;

    /// Reads a line back. The view is absent when the file no longer holds it. A message too long
    /// to hold reads as its stand-in, which cuts its long texts.
    json::View read(const Descriptor& file, EntryIndex entry, json::Parser& parser) const;

private:
    /// Uuids are numbered as they turn up, so that following a link takes no hashing.
    using UuidNumber = UuidNumbers::Number;
    static constexpr std::uint32_t none = UINT32_MAX;

    struct Entry {
        std::uint64_t offset;
        std::uint32_t length;
        UuidNumber parent;
        EntryKind kind;
        std::uint32_t kept = none;  ///< Where `kept_lines_` holds the line.
    };

    struct LongLine;

    void add_line(std::string_view line, std::uint64_t offset, json::Skimmer& skimmer);
    /// False when the line is no message of this transcript's conversation.
    bool add_entry(const LineFacts& line, std::uint64_t offset, std::uint64_t length);
    bool is_worth_keeping(const Entry& entry) const;
    UuidNumber number_of(std::string_view uuid);

    bool include_side_chains_;
    agent_files::LinesRead lines_;
    /// The line that is too long to hold, while it is being read.
    std::shared_ptr<LongLine> long_line_;
    std::vector<Entry> entries_;
    UuidNumbers uuid_numbers_;
    std::vector<EntryIndex> entry_of_uuid_;  ///< `none` for a uuid that was only named as a parent.
    std::optional<EntryIndex> leaf_;
    /// Short lines that replaying the task lists reads, which spares reading them back one by one,
    /// and the small stand-ins of messages too long to hold, which are never read back.
    std::vector<std::string> kept_lines_;
    std::uint64_t stand_ins_bytes_ = 0;  ///< What the stand-ins among them take.
};

}  // namespace pelko::claude_files
