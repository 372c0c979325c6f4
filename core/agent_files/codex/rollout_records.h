#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/view.h"
#include "core/messages/tools.h"
#include "core/records/persisted.h"
#include "core/records/thread.h"

/// How the records of a rollout become the items of a chat's history.
namespace pelko::codex_files {

/// What one turn has asked the user, so that the answers can be told from other records, and the
/// patches that it has sent Codex, so that their outcome can name their files.
struct RolloutQuestionState {
    std::set<std::string, std::less<>> seen_async_calls;
    /// The titles of asynchronous questions without an answer.
    std::map<QuestionKey, std::string> open_questions;
    /// For each call that waits for its answers, the ids of its questions.
    std::map<std::string, std::vector<std::string>> pending_calls;
    /// For each call of a patch that has no outcome yet, its files in the order of the patch.
    std::map<std::string, std::vector<std::string>> pending_patches;
};

/// Codex reports messages and commands in one of two ways. Once a rollout shows completed items,
/// its older events only repeat them.
enum class EventStyle : uint8_t { Older, CompletedItems };

/// Codex writes context of its own as user messages in tags, which a thread does not show as the
/// user's. A user's words that begin with a tag look the same, so who looks for those keeps them.
enum class TaggedMessages : uint8_t { Skipped, Kept };

/// What Codex writes first on each line of a rollout: the record's own members, among them its
/// type, and then its payload, whose type comes first. Codex writes each member once, so that these
/// are the types that parsing the line gives.
struct RecordHead {
    std::string_view type;
    std::string_view payload_type;
};

/// The head of a line that begins as Codex writes its records, read without parsing the line.
/// Absent for any other line, and where a text in it holds an escape.
std::optional<RecordHead> record_head(std::string_view line);

/// The item that a record gives, if any. `number` counts the rollout's lines that are JSON.
std::optional<ThreadItem> parse_rollout_event(json::View record, uint64_t number, EventStyle style,
                                              RolloutQuestionState& questions,
                                              TaggedMessages tagged = TaggedMessages::Skipped);

/// Whether the item is a question to the user or the answer to one.
bool is_form_item(const ThreadItem& item);
/// Whether the item is a note that the user wrote with an allow in Pelko, which a hook handed on
/// to Codex: the user's words, though not typed in Codex.
bool is_allowed_note_item(const ThreadItem& item);

/// Which of a rollout's items a reader keeps. A reader of the user's words alone passes over,
/// unparsed, the records that can neither give one nor change what a later record gives, which are
/// most of a long turn's; it counts each of them as a line that is JSON.
enum class KeptItems : uint8_t { All, Users };

/// The items of a rollout's lines as they pass, with one task list per turn.
class RolloutEvents {
public:
    explicit RolloutEvents(TaggedMessages tagged = TaggedMessages::Skipped,
                           KeptItems kept = KeptItems::All)
        : tagged_(tagged), kept_(kept) {}
    void add(std::string_view line);
    std::vector<ThreadItem> take() { return std::move(items_); }

private:
    bool may_give_users_items(std::string_view line) const;

    std::vector<ThreadItem> items_;
    json::Parser parser_;
    RolloutQuestionState questions_;
    EventStyle style_ = EventStyle::Older;
    TaggedMessages tagged_;
    KeptItems kept_;
    uint64_t number_ = 0;
};

/// All items of a rollout's text, with one task list per turn.
std::vector<ThreadItem> rollout_read_events(std::string_view rollout_text,
                                            TaggedMessages tagged = TaggedMessages::Skipped);

/// The text of a message's "content": a string, or a list of parts.
std::string rollout_content_text(json::View content);

/// Whether the record is the output of a tool call that gives `text` as the user's words, as the
/// refusal that carried what the user wrote is once Codex has taken it, or the context that a hook
/// gave with that output, as a note written with an allow or answers to questions are. The words
/// count where they follow Pelko's opening to them, or are the whole message of a request that a
/// hook refused: the whole result of a refused patch, or within Codex's quoting in the error of a
/// refused command, undone here. `text` is all of the words, or only their start where they are
/// too long to be looked for whole; a whole message must then be the words, not merely begin with
/// them, as what a tool gave back may begin with a short note's words.
bool call_output_holds(json::View record, std::string_view text, messages::WordsShown shown);

/// Whether the record starts a turn of the thread.
bool starts_turn(json::View record);

}  // namespace pelko::codex_files
