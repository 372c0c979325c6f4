#include "core/agent_files/claude/transcript_index.h"

#include "base/files.h"
#include "base/json/skim.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/claude/stand_in.h"
#include "core/agent_files/claude/task_tracker.h"
#include "core/agent_files/claude/transcript_line.h"
#include "core/agent_files/file_lines.h"

namespace pelko::claude_files {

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
        // A user line with both a prompt and a tool result counts as a result.
        if (type == "user") return carries_tool_result ? EntryKind::ToolResult : EntryKind::User;
        if (type == "assistant")
            return calls_task_tool ? EntryKind::TaskCall : EntryKind::Assistant;
        return EntryKind::Other;
    }
};

namespace {

/// A prompt can be a long paste, which is left on disk.
constexpr size_t kept_prompt_bytes = 4 << 10;
constexpr size_t kept_task_line_bytes = 64 << 10;

/// As with views, the last of two members of one name counts.
void take_content(json::Skim content, LineFacts& facts) {
    facts.carries_tool_result = facts.calls_task_tool = false;
    content.elements([&](json::Skim block) {
        // The members may come in any order, so the block is judged only once all of them have
        // passed. One matching block is enough for the whole line.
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
    // A line is skimmed a second time after mending, and a failed first try may have left some
    // facts behind.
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

/// The same facts of a line too long to hold, gathered from its pieces as they pass. Only short
/// texts are kept (uuids, types and tool names), and only the levels that hold them are followed.
class LongLineFacts {
public:
    // Nothing here depends on where a piece ends, be it inside a text or after a backslash: all
    // state lives in members and carries over to the next piece.
    void read(std::string_view piece) {
        for (size_t at = 0; at < piece.size(); ++at) {
            // Of a text too long to keep, only its end matters.
            if (in_text_ && !text_end_.escaped && text_.size() > kept_text_bytes) {
                // Jumps to the next character that can end the text or escape another. Right after
                // a backslash the jump is not taken: skipping the n of an escaped line break would
                // leave `escaped` set, and the quote that ends the text would pass for an escaped
                // one.
                at = piece.find_first_of("\"\\", at);
                if (at == piece.npos) return;
            }
            take(piece[at]);
        }
    }

    /// Valid while this lives.
    LineFacts facts() const {
        return {.uuid = uuid_,
                .parent = parent_,
                .logical_parent = logical_parent_,
                .type = type_,
                .is_side_chain = is_side_chain_,
                .carries_tool_result = carries_tool_result_,
                .calls_task_tool = calls_task_tool_};
    }

private:
    enum class Name : std::uint8_t {
        Other,
        Uuid,
        Parent,
        LogicalParent,
        Type,
        SideChain,
        Message,
        Content,
        ToolName,
    };
    static constexpr size_t kept_text_bytes = 256;
    /// The line, its message, the message's content, and a block of the content.
    static constexpr size_t followed_levels = 4;

    struct Level {
        bool is_object = false;
        // Tells a member's name from its value: true after an opening brace or a comma in an
        // object, false after a colon and in arrays.
        bool expects_name = false;
        Name name = Name::Other;
    };

    static Name name_of(std::string_view text) {
        static constexpr std::pair<std::string_view, Name> names[] = {
            {"uuid", Name::Uuid},
            {"parentUuid", Name::Parent},
            {"logicalParentUuid", Name::LogicalParent},
            {"type", Name::Type},
            {"isSidechain", Name::SideChain},
            {"message", Name::Message},
            {"content", Name::Content},
            {"name", Name::ToolName},
        };
        for (const auto& [spelling, name] : names) {
            if (text == spelling) return name;
        }
        return Name::Other;
    }

    // `depth_` counts deeper levels too, but `levels_` has room for four, so this must hold before
    // `levels_[depth_ - 1]` is used.
    bool is_followed() const { return depth_ > 0 && depth_ <= followed_levels; }

    /// The member of the object at this level whose value is being read.
    Name member(size_t level) const {
        // Levels count from 1. One past the current depth gives `Other`, because `close` leaves
        // old names standing in `levels_`.
        return level <= std::min(depth_, followed_levels) && levels_[level - 1].is_object
                   ? levels_[level - 1].name
                   : Name::Other;
    }

    bool in_content_block() const {
        // Holds inside `{"message":{"content":[{`, with the array at level 3 and the block at
        // level 4. In anything nested in the block the depth is 5 or more, so an inner name or
        // type is not taken for the block's.
        return depth_ == 4 && member(1) == Name::Message && member(2) == Name::Content &&
               !levels_[2].is_object && levels_[3].is_object;
    }

    void take(char c) {
        if (in_text_) return take_text(c);
        switch (c) {
            case '"':
                in_text_ = true;
                text_.clear();
                break;
            case '{':
            case '[':
                end_scalar();
                open(c == '{');
                break;
            case '}':
            case ']':
                // A bare value has no end mark of its own; the next comma or bracket ends it. This
                // must come before the depth changes: for `{"isSidechain":true}`, the closing
                // brace finds `true` gathered and the depth still 1, and sets the flag.
                end_scalar();
                close();
                break;
            case ',':
                end_scalar();
                if (is_followed()) levels_[depth_ - 1].expects_name = levels_[depth_ - 1].is_object;
                break;
            case ':':
                if (is_followed()) levels_[depth_ - 1].expects_name = false;
                break;
            case ' ':
            case '\t':
            case '\r':
            case '\n':
                break;
            default:
                if (scalar_.size() < kept_text_bytes) scalar_ += c;
        }
    }

    void take_text(char c) {
        if (text_end_.is_at(c)) {
            in_text_ = false;
            return end_text();
        }
        // Stops at 257 bytes, one more than is kept, which is how `read` and `end_text` know a
        // text that was too long.
        if (text_.size() <= kept_text_bytes) text_ += c;
    }

    void open(bool is_object) {
        // Worked out before `depth_` grows, as it asks which member the new level is the value of.
        const bool opens_content =
            (depth_ == 1 && member(1) == Name::Message) ||
            (depth_ == 2 && member(1) == Name::Message && member(2) == Name::Content);
        // As with views, the last of two members of one name counts.
        if (opens_content) carries_tool_result_ = calls_task_tool_ = false;
        if (++depth_ <= followed_levels) levels_[depth_ - 1] = {is_object, is_object};
        if (in_content_block()) {
            // Without this, a block that has no name would take on that of the block before it.
            block_type_.clear();
            block_name_.clear();
        }
    }

    void close() {
        if (in_content_block()) {
            carries_tool_result_ |= block_type_ == "tool_result";
            calls_task_tool_ |= is_task_tool(block_name_);
        }
        if (depth_ > 0) --depth_;
    }

    void end_text() {
        if (!is_followed()) return;
        if (text_.size() > kept_text_bytes) text_.clear();  // No name or id is this long.
        // For `"type":"user"`, the first text sets the level's name and the second, after the
        // colon, is filed under it.
        if (levels_[depth_ - 1].expects_name) {
            levels_[depth_ - 1].name = name_of(text_);
        } else if (depth_ == 1) {
            switch (member(1)) {
                case Name::Uuid:
                    uuid_ = text_;
                    break;
                case Name::Parent:
                    parent_ = text_;
                    break;
                case Name::LogicalParent:
                    logical_parent_ = text_;
                    break;
                case Name::Type:
                    type_ = text_;
                    break;
                default:
                    break;
            }
        } else if (in_content_block()) {
            if (member(4) == Name::Type) block_type_ = text_;
            if (member(4) == Name::ToolName) block_name_ = text_;
        }
    }

    /// A value that is not a text, such as true or null.
    void end_scalar() {
        if (scalar_.empty()) return;
        if (depth_ == 1) {
            if (member(1) == Name::SideChain) is_side_chain_ = scalar_ == "true";
            // `"parentUuid":null` clears what an earlier member of that name gave.
            if (member(1) == Name::Parent) parent_.reset();
            if (member(1) == Name::LogicalParent) logical_parent_.reset();
        }
        scalar_.clear();
    }

    std::array<Level, followed_levels> levels_{};
    size_t depth_ = 0;
    bool in_text_ = false;
    TextEnd text_end_;
    std::string text_;
    std::string scalar_;

    std::string uuid_;
    std::optional<std::string> parent_;
    std::optional<std::string> logical_parent_;
    std::string type_;
    bool is_side_chain_ = false;
    bool carries_tool_result_ = false;
    bool calls_task_tool_ = false;
    std::string block_type_;
    std::string block_name_;
};

}  // namespace

/// What is known of a long line while its pieces pass.
struct TranscriptIndex::LongLine {
    LongLine(std::uint64_t offset, StandIn::Sizes sizes) : offset(offset), stand_in(sizes) {}

    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    LongLineFacts facts;
    StandIn stand_in;
};

/// Past this, the stand-ins of one transcript's further long lines keep only short texts, so that
/// a chat with a great many of them holds little more than this.
constexpr size_t stand_ins_bytes = 8 << 20;

void TranscriptIndex::extend(const Descriptor& file) {
    json::Skimmer skimmer;
    const auto take_piece = [&](std::string_view piece, bool ends) {
        if (!long_line_) {
            long_line_ = std::make_shared<LongLine>(
                lines_.offset,
                stand_ins_bytes_ < stand_ins_bytes ? StandIn::full_sizes : StandIn::lean_sizes);
        }
        long_line_->facts.read(piece);
        long_line_->stand_in.read(piece);
        long_line_->length += piece.size();
        if (!ends) return;
        const bool added =
            add_entry(long_line_->facts.facts(), long_line_->offset, long_line_->length);
        // Lines that are no messages are not read back.
        if (added && entries_.back().kind != EntryKind::Other) {
            entries_.back().kept = std::uint32_t(kept_lines_.size());
            stand_ins_bytes_ += kept_lines_.emplace_back(long_line_->stand_in.take_copy()).size();
        }
        // Only now, because `facts()` lent `add_entry` views into it.
        long_line_.reset();
    };
    // What could not be read now is read at the next call.
    (void)agent_files::for_each_finished_line(
        file, lines_,
        {.line = [&](std::string_view line,
                     std::uint64_t offset) { add_line(line, offset, skimmer); },
         .long_piece = take_piece});
}

void TranscriptIndex::add_line(std::string_view text, std::uint64_t offset,
                               json::Skimmer& skimmer) {
    LineFacts line;
    // Declared out here because `line` may hold views into it until `add_entry` is done.
    std::string mended;  // Losing a damaged line would cut the conversation in two.
    if (!skim_line(text, skimmer, line)) {
        mended = without_surrogates(text::lossy_utf8(text));
        // Facts from a failed skim may be half read; an empty uuid makes `add_entry` turn the line
        // away.
        if (!skim_line(mended, skimmer, line)) line = {};
    }
    // Offset and length are those of the file's own bytes, not of the mended text. The kept copy
    // is unmended too, since `parse_transcript_line` mends it when it is read.
    if (add_entry(line, offset, text.size()) && is_worth_keeping(entries_.back())) {
        entries_.back().kept = std::uint32_t(kept_lines_.size());
        kept_lines_.emplace_back(text);
    }
}

bool TranscriptIndex::add_entry(const LineFacts& line, std::uint64_t offset, std::uint64_t length) {
    // Children of a line left out here still name its uuid, so a walk back from them finds no
    // entry and stops there.
    if (line.uuid.empty() || (!include_side_chains_ && line.is_side_chain)) return false;

    // The logical parent is the link across a compaction.
    const auto parent = line.parent ? line.parent : line.logical_parent;
    const Entry entry{.offset = offset,
                      .length = std::uint32_t(std::min<std::uint64_t>(length, UINT32_MAX)),
                      .parent = parent ? number_of(*parent) : none,
                      .kind = line.kind()};
    const UuidNumber number = number_of(line.uuid);
    // `size()` is still the position the new entry is about to get, so this and the next line must
    // come before `push_back`. When a uuid turns up twice, the later line takes over its links.
    entry_of_uuid_[number] = size();
    if (entry.kind != EntryKind::Other) leaf_ = size();
    entries_.push_back(entry);
    return true;
}

/// The lines of task tools, their results, and the prompts after them.
bool TranscriptIndex::is_worth_keeping(const Entry& entry) const {
    switch (entry.kind) {
        case EntryKind::TaskCall:
            return entry.length <= kept_task_line_bytes;
        case EntryKind::ToolResult: {
            // Works only for the entry added last, as its own position is taken to be `size() -
            // 1`.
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
    // Numbers are expected to run on without gaps, so one equal to the vector's size is new and
    // gets a slot. It stays `none` until `add_entry` meets the line itself.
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
    // Lines that are no messages are left out of the result but still followed, or the
    // conversation would end at the first of them. If A names B and B names A, each is visited
    // once and the walk stops.
    for (auto entry = leaf_; entry && !visited[*entry]; entry = parent(*entry)) {
        visited[*entry] = true;
        if (kind(*entry) != EntryKind::Other) messages.push_back(*entry);
    }
    std::ranges::reverse(messages);
    return messages;
}

std::vector<std::pair<EntryIndex, EntryIndex>> TranscriptIndex::side_results(
    std::span<const EntryIndex> branch) const {
    std::vector<bool> on_branch(size());
    for (const auto entry : branch) on_branch[entry] = true;
    std::vector<std::pair<EntryIndex, EntryIndex>> results;
    for (EntryIndex entry = 0; entry < size(); ++entry) {
        if (kind(entry) != EntryKind::ToolResult || on_branch[entry]) continue;
        const auto call = parent(entry);
        if (call && on_branch[*call]) {
            results.emplace_back(*call, entry);
        }
    }
    // `equal_range` over these pairs needs them sorted by call, and the stable sort keeps one
    // call's results in file order: (4,6), (3,7), (4,8) become (3,7), (4,6), (4,8).
    std::ranges::stable_sort(results, {}, &std::pair<EntryIndex, EntryIndex>::first);
    return results;
}

json::View TranscriptIndex::read(const Descriptor& file, EntryIndex entry,
                                 json::Parser& parser) const {
    if (entries_[entry].kept != none)
        return parse_transcript_line(kept_lines_[entries_[entry].kept], parser);
    if (entries_[entry].length >= agent_files::longest_line_bytes) return json::View();
    const auto line = files::read_range(file, entries_[entry].offset, entries_[entry].length);
    // Fewer bytes than indexed mean that the file was cut short since; half a line is not parsed.
    return line && line->size() == entries_[entry].length ? parse_transcript_line(*line, parser)
                                                          : json::View();
}

}  // namespace pelko::claude_files
