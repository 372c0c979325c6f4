#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/channel.h"
#include "core/agent_files/codex/question_reader.h"
#include "core/agent_files/codex/rollout_facts.h"
#include "core/agents/codex/live_session.h"
#include "core/records/session.h"
#include "core/sessions/heard_prompt.h"
#include "core/sessions/words.h"
#include "core/state/prompts_given.h"
#include "core/store/ids.h"

namespace pelko::codex {

/// A chat that runs outside Pelko and reports through its hooks.
struct CodexHookState {
    std::optional<std::string> turn;
    std::optional<sessions::HeardPrompt> last_prompt;
    /// What the user wrote to the running turn, in the record of words (`sessions::Words`). Its
    /// next tool call gets it.
    std::optional<sessions::Words::Id> note;
    SendMode note_mode = SendMode::NextStep;
    /// Every tool call is refused until the turn has ended.
    bool stop_requested = false;
    codex_files::ThreadKind kind = codex_files::ThreadKind::Other;
    /// The process of Codex's whose hooks last spoke for the chat, where they told it: the run
    /// that holds its session.
    std::optional<std::uint32_t> run;
};

/// A question of Codex's desktop application that has, or had, a card.
struct DesktopQuestion {
    codex_files::AsyncQuestion asked;
    std::string card_id;
    /// The user's answer, by its entry in the record of what the user wrote, where it waits for
    /// Codex's next step until it is handed to Codex or comes back.
    std::optional<sessions::Words::Id> reply;
};

/// A rollout is read without the core lock, one pass at a time.
struct QuestionFeed {
    Semaphore gate;  ///< Taken before the core lock.
    codex_files::DesktopQuestionReader reader;
};

struct DesktopQuestions {
    /// The turn that asked them.
    std::string turn;
    std::vector<DesktopQuestion> questions;
    /// The turn of the chat's last prompt. Its hook may come before the rollout shows it.
    std::optional<std::string> hook_turn;
    std::shared_ptr<QuestionFeed> feed = std::make_shared<QuestionFeed>();
};

/// A thread of Codex's that is too old to be a live chat.
struct QuietThread {
    std::string title;
    std::string cwd;
    bool cwd_exists = false;
    bool operator==(const QuietThread&) const = default;
};

/// By chat id. A chat that Pelko started has an id of its own, and any other its thread's.
struct State {
    /// The chats whose app-server Pelko runs. Only the end of that process removes an entry.
    ById<CodexLiveSession> live;
    ById<CodexHookState> hooks;
    ById<DesktopQuestions> questions;
    ById<QuietThread> quiet_threads;

    /// Texts that a background task is taking to Codex, by their entries in the record of what the
    /// user wrote. An app-server that takes one over takes its entry out of here.
    std::set<sessions::Words::Id> in_transit;
    /// Of those, the ones that Codex's queue is taking, which may have arrived whatever it goes on
    /// to say: their turn in the line has come.
    std::set<sessions::Words::Id> queueing;
    /// By chat, the texts on their way to Codex's queue, which takes them one at a time, in the
    /// order in which the user wrote them: the order of their entries in the record. Those that
    /// wait there for their turn never left Pelko.
    ById<std::set<sessions::Words::Id>> queue_line;
    /// The chats of runs of `codex exec` whose end is watched for, by their rollouts, for the
    /// words that wait for their next tool call.
    std::set<std::string, std::less<>> runs_watched;

    /// What Pelko gave each chat's thread to say as the user's, the newest last, which the user
    /// did not type in Codex.
    GivenPrompts given_prompts;
    /// Counts the prompts noted as given, each of which is saved at once.
    std::uint64_t prompts_noted = 0;

    std::optional<Instant> threads_refreshed_at;
    std::optional<Instant> archive_rechecked_at;
};

}  // namespace pelko::codex
