#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json/tag.h"
#include "base/time.h"
#include "core/records/agent.h"
#include "core/records/card.h"
#include "core/records/follow_ups.h"
#include "core/records/reading.h"
#include "core/records/session.h"

namespace pelko::inline records {

/// The card that was answered last, while the answer can still be undone.
struct PersistedHeld {
    Card card;
    Answer answer;
    bool operator==(const PersistedHeld&) const = default;
};

/// A chat's queue, with what it takes to show the chat again after a restart.
struct PersistedFollowUps {
    AgentKind agent = AgentKind::Claude;
    std::string cwd;
    std::optional<std::string> title;
    FollowUps queue;
    bool operator==(const PersistedFollowUps&) const = default;
};

/// The options of a chat that Pelko started itself.
struct PersistedOwnedOpts {
    AgentKind agent = AgentKind::Claude;
    std::string cwd;
    std::optional<std::string> permission_mode;
    std::optional<std::string> model;
    std::optional<std::string> effort;      ///< Any word; see `parse_effort`.
    std::optional<std::string> claude_use;  ///< The id of the Claude account.
    std::optional<std::string> claude_config_dir;
    std::optional<std::string> codex_thread_id;
    std::optional<Timestamp> last_used;
    /// The chat's title when the state was saved, so that a restart shows it before, or without,
    /// the agent's own files.
    std::optional<std::string> title;
    bool operator==(const PersistedOwnedOpts&) const = default;
};

/// A chat that an agent started. Without `started_by` it has since become an ordinary chat.
struct PersistedHelper {
    std::optional<AgentKind> started_by;
    std::string at;
    bool operator==(const PersistedHelper&) const = default;
};

/// The attempts at reading a card's message again.
struct PersistedReread {
    std::string digest;
    bool owed = false;
    std::uint32_t attempts = 0;
    bool spent = false;
    bool operator==(const PersistedReread&) const = default;
};

/// Marks a card that only tells the user something.
struct NoticeRecord {
    bool keep_on_next_turn = false;
    bool operator==(const NoticeRecord&) const = default;
};

/// Names one question of a Codex turn: the item that asked, and its place among that item's.
struct QuestionKey {
    std::string item;
    std::uint64_t index = 0;
    auto operator<=>(const QuestionKey&) const = default;
};

struct QuestionReminder {
    QuestionKey key;
    Timestamp at{};
    bool operator==(const QuestionReminder&) const = default;
};

/// The questions that a Codex chat's current turn has asked.
struct PersistedCodexQuestions {
    std::string turn;
    std::set<QuestionKey> keys;
    std::set<QuestionKey> paused;  ///< Were parked, and lost their reminder.
    std::set<QuestionKey> parked;  ///< Put off until a set time.
    std::vector<QuestionReminder> reminders;
    Timestamp updated{};
    bool operator==(const PersistedCodexQuestions&) const = default;
};

/// A prompt that Pelko gave a Codex thread as the user's, known again by a digest of its words
/// (`messages::short_text_hash`): the file keeps none of the words themselves.
struct PersistedGivenPrompt {
    std::string digest;
    Timestamp at{};
    bool operator==(const PersistedGivenPrompt&) const = default;
};

/// Words among a chat's `pending_desktop_replies` that a running turn of Codex's was given, which
/// its rollout shows once Codex has handed them on to its model: a start reads it first.
struct PersistedCodexGiven {
    std::uint32_t place = 0;
    std::string rollout;
    /// Answers, as the output of this call.
    std::optional<std::string> call_id;
    /// A steer, which Codex writes down as a user message of its words after this.
    std::optional<Timestamp> since;
    bool operator==(const PersistedCodexGiven&) const = default;
};

/// A saved reply on its way to a Claude Code process that Pelko runs, as the message of the denial
/// of a call: once Claude Code has written that down for its model, the chat's transcript holds the
/// call's result with it.
struct PersistedClaudeDenial {
    std::uint32_t place = 0;
    std::string call_id;
    bool operator==(const PersistedClaudeDenial&) const = default;
};

/// The contents of `state.json`: everything of the core that survives a restart.
struct Persisted {
    template <class T>
    using ByChat = std::map<std::string, T>;
    template <class T>
    using ByCard = std::map<std::string, T>;

    ByChat<PersistedFollowUps> follow_ups;
    std::uint32_t answered_today = 0;
    std::optional<std::chrono::year_month_day> day;  ///< The local day of `answered_today`.
    std::vector<Card> deck;
    std::vector<Card> skipped;
    ByChat<std::string> messages;  ///< The agent's last message, for the chats that have a card.
    std::vector<std::string> pins;
    ByChat<SessionSummary> archived;
    std::uint32_t list_hints_shown = 0;
    std::optional<PersistedHeld> held;
    ByChat<PersistedOwnedOpts> owned_opts;
    ByChat<PersistedHelper> helpers;
    ByCard<PersistedReread> rereads;
    ByCard<CardRecord> card_records;
    ByCard<NoticeRecord> notice_cards;
    ByChat<PersistedCodexQuestions> codex_questions;
    /// Words on their way to an agent, whose delivery was not confirmed: to Codex questions, what
    /// Claude Code chats had not taken yet, and what the Antigravity editor's bridge had yet to
    /// confirm or take.
    ByChat<std::vector<std::string>> pending_desktop_replies;
    /// The places, among a chat's `pending_desktop_replies`, of the words that never left Pelko:
    /// they waited for the agent's next step, or for their card's undo window. The others may have
    /// reached the agent.
    ByChat<std::vector<std::uint32_t>> unsent_desktop_replies;
    /// Those of them that Codex may have handed on to its model, and how to tell.
    ByChat<std::vector<PersistedCodexGiven>> codex_words_given;
    /// What Pelko gave each chat's Codex thread lately as the user's prompts, the newest last, so
    /// that Codex writing one down is not taken for the user's typing after a restart either.
    ByChat<std::vector<PersistedGivenPrompt>> codex_prompts_given;
    /// The same of the Claude Code processes that Pelko runs, which write to the chat's transcript.
    ByChat<std::vector<PersistedGivenPrompt>> claude_prompts_given;
    /// Which of the replies on their way (`pending_desktop_replies`) went to a Claude Code process
    /// that Pelko runs as the messages of denials, and how to find them in the chat's transcript.
    ByChat<std::vector<PersistedClaudeDenial>> claude_denials;
    bool operator==(const Persisted&) const = default;
};

/// Saves words that never left Pelko among the chat's pending replies, and marks them as unsent.
void save_unsent_reply(Persisted& saved, const std::string& chat_id, std::string text);

json::Form json_form(json::Tag<PersistedHeld>);
json::Form json_form(json::Tag<PersistedFollowUps>);
json::Form json_form(json::Tag<PersistedOwnedOpts>);
json::Form json_form(json::Tag<PersistedHelper>);
json::Form json_form(json::Tag<PersistedReread>);
json::Form json_form(json::Tag<NoticeRecord>);
json::Form json_form(json::Tag<QuestionKey>);
json::Form json_form(json::Tag<QuestionReminder>);
json::Form json_form(json::Tag<PersistedCodexQuestions>);
json::Form json_form(json::Tag<PersistedGivenPrompt>);
json::Form json_form(json::Tag<PersistedCodexGiven>);
json::Form json_form(json::Tag<PersistedClaudeDenial>);
json::Form json_form(json::Tag<Persisted>);

}  // namespace pelko::inline records
