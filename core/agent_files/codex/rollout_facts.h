#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "base/paths.h"
#include "base/time.h"
#include "core/agent_files/thread_items.h"

/// What the two ends of a rollout tell about its thread.
namespace pelko::codex_files {

/// Where a thread was started.
enum class ThreadKind : uint8_t { Exec, Desktop, Terminal, Subagent, Other };

/// The name by which Pelko's own app-server client introduces itself, which its threads' rollouts
/// give as their originator.
inline constexpr std::string_view pelko_originator = "pelko";

ThreadKind codex_thread_kind(std::string_view originator, const json::Value& source);

/// The first record of a rollout.
struct SessionMeta {
    std::string thread_id;
    std::string cwd;
    ThreadKind kind = ThreadKind::Other;
    /// Another thread spawned it.
    bool is_subagent = false;
    /// A sub-agent's, or one that Codex runs for its own purposes: not a chat of the user.
    bool is_internal = false;
    std::optional<std::string> parent_thread_id;
};

SessionMeta parse_session_meta(std::string_view first_line);
SessionMeta rollout_session_meta(const Path& rollout);

/// A rollout that was left alone this long has no running turn, whatever its last record says.
constexpr auto abandoned_after = 30min;

struct TurnStatus {
    bool is_running = false;
    /// The last turn, when it was aborted or cancelled.
    std::optional<std::string> aborted_turn_id;
    bool operator==(const TurnStatus&) const = default;
};

TurnStatus codex_rollout_turn_active(const Path& rollout);

/// The newest message that the user wrote in a thread, in Codex: a note that Pelko handed on for
/// them is not one, nor an answer to one of Codex's questions, nor are those that Pelko gave it,
/// `given` (see `agent_files::last_typed_message`).
std::optional<agent_files::UserMessage> rollout_last_user_message(
    const Path& rollout, std::span<const agent_files::PromptGiven> given = {});
std::optional<Timestamp> rollout_last_user_time(const Path& rollout);

/// Words of the user's that Codex was given in a running turn, and hands to its model at the turn's
/// next step: answers as the output of the call that asked, which Codex writes down as it hands
/// them on (a call that a stop aborted first has Codex's word of that as its output instead), or a
/// steer as a user message. A turn's own words are written down as it starts, as a user message.
struct GivenWords {
    /// What a steer said. Codex writes it down with its words.
    std::string text;
    /// The call that asked, for answers.
    std::optional<std::string> call_id;
    /// When a steer was sent: only a user message that Codex wrote down since then can be it.
    Timestamp since{};
};

/// The places, among `given`, of the words that the rollout shows Codex handed on to its model.
/// Reads back from the rollout's end only as far as Codex may have written them down: to the call
/// that asked for the answers, and to the moment that the first steer was sent.
std::set<size_t> words_handed_on(const Path& rollout, std::span<const GivenWords> given);

/// The agent's last message in each rollout, as one short line. Any thread may use it.
class LastReplies {
public:
    /// Reads the file only when it has changed. Empty when there is no message.
    std::string of(const Path& rollout);

private:
    struct Reply {
        std::optional<Timestamp> modified;
        std::string text;
    };
    std::mutex mutex_;
    std::map<Path, Reply> replies_;
};

}  // namespace pelko::codex_files
