#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "base/json/value.h"
#include "core/agent_files/codex/rollout_facts.h"
#include "core/records/card_parts.h"
#include "core/sessions/words.h"

namespace pelko::codex {

/// Something that the user wrote, on its way to Codex. Its text is in the record of what the user
/// wrote (`sessions::Words`), at `Stage::Sending`, until the app-server has taken it or it has come
/// back: the session holds only its entry.
struct Message {
    sessions::Words::Id words;
    /// The thread item that shows it meanwhile.
    std::optional<std::string> reply_id;
    /// When it was last sent to Codex, in a steer or with a turn's start, if it was.
    std::optional<Timestamp> sent_at;
};

/// Enters `text` in the record, on its way to the chat's app-server, as the follow-up of the
/// chat's queue that `follow_up` names, if any.
Message new_message(sessions::Words& words, std::string_view chat_id, std::string text,
                    std::optional<std::string> reply_id = std::nullopt,
                    std::optional<std::string> follow_up = std::nullopt);

/// The texts of the messages that are not blank, a blank line apart.
std::string joined_texts(const sessions::Words& words, const std::vector<Message>& messages);
/// The same, taken out of the record for the road that gives them back on a notice of its own.
std::string settle_texts(sessions::Words& words, const std::vector<Message>& messages);
/// Folds the messages' words into the entry of the first that is not blank, which goes on with all
/// of them, a blank line apart, and with the card that the first reply to a card among them
/// answered; the others leave the record. None when all are blank.
std::optional<sessions::Words::Id> fold_messages(sessions::Words& words,
                                                 const std::vector<Message>& messages);

/// The user's answers to a question of the running turn, which Codex has been given and has not yet
/// handed to its model: it does so at the turn's next step, as the output of the call that asked,
/// and a turn that is stopped first writes that call down as aborted instead.
struct GivenAnswers {
    /// What Codex is to be told, should the answers have to go with the next turn instead.
    Message message;
    /// The call that asked, as Codex names it.
    std::string call_id;
};

/// Words that Codex was given, and may have handed on to its model unheard of.
struct GivenMessages {
    /// The answers to a question, a steer, or the messages that a turn was asked for with, which
    /// Codex has as one text.
    std::vector<Message> messages;
    /// What its rollout shows once it has.
    codex_files::GivenWords words;
};

enum class TurnStatus : uint8_t { Completed, Failed, Interrupted };

struct TurnOutcome {
    TurnStatus status = TurnStatus::Completed;
    std::string agent_text;
    std::string error;
    /// Pelko asked for the turn to end.
    bool was_cut_short = false;

    bool was_interrupted() const { return was_cut_short || status == TurnStatus::Interrupted; }
};

enum class RequestKind : uint8_t {
    Initialize,
    OpenThread,
    SkillsList,
    TurnStart,
    Steer,
    ModelList,
    Interrupt,
    AccountRead,
};

/// A request of ours that has no answer yet.
struct CodexPending {
    RequestKind kind;
    /// What a turn start or a steer carries. It is Pelko's to keep until Codex has taken it.
    std::vector<Message> messages;
    /// When a steer that is still unanswered counts as not picked up.
    std::optional<Instant> deadline;
};

/// What the task that runs an app-server waits for.
struct PickupDeadline {
    std::optional<Instant> at;
};
struct CloseRequested {};
/// Pelko closes, and ends the app-server first, so that what Codex wrote down is all there is.
struct EndRequested {};
struct ProcessEnded {};
using CodexControl = std::variant<PickupDeadline, CloseRequested, EndRequested, ProcessEnded>;

/// How a chat is run.
struct ChatOptions {
    std::string cwd;
    std::optional<std::string> model;
    std::optional<std::string> effort;
    std::optional<std::string> permission_mode;
};

/// Pelko's side of the conversation with one chat's app-server. It lies behind the core lock, and
/// nothing here waits: lines are only queued.
///
/// An app-server lives for as long as there are turns to run. It opens its thread, runs a turn,
/// then another for whatever was queued meanwhile, and is closed.
struct CodexLiveSession {
    ChatOptions options;
    std::optional<std::string> resume_thread_id;
    Duration steer_pickup_timeout{};

    Channel<std::string> outgoing;
    Channel<CodexControl> control;
    std::map<uint64_t, CodexPending> pending;
    uint64_t last_request_id = 0;

    /// What becomes the next turn.
    std::vector<Message> queued;
    /// What the user wrote after stopping the running turn, while Codex winds it down or the undo
    /// window holds the stop: the stop takes back only what came before it, and these begin the
    /// thread's next turn, on the next app-server once this one has closed as the stop asks.
    std::vector<Message> after_stop;
    /// Steers that the running turn took, and that Codex has not yet put before its model: it
    /// keeps them in memory alone until its next step, and a turn that is stopped first drops them.
    std::vector<Message> steered;
    /// Likewise, the answers to the running turn's questions.
    std::vector<GivenAnswers> answers;
    std::optional<std::string> thread_id;
    std::optional<std::string> turn_id;
    /// A list, once Codex has given it.
    json::Value skills;

    /// A turn runs or is about to, which includes opening the thread.
    bool turn_running = true;
    /// A turn was asked for and has not ended.
    bool turn_starting = false;
    /// The user stopped the chat: the app-server closes when its turn has ended.
    bool stop_requested = false;
    /// Pelko asked for the running turn to end, or will as soon as Codex names it.
    bool interrupt_requested = false;
    /// The user interrupted a turn that Codex had been asked for and had yet to name: it is
    /// interrupted once it has a name, as one that had begun would have been.
    bool interrupt_due = false;
    bool had_turn = false;
    bool model_retry_done = false;
    bool is_closing = false;
    /// Pelko is closing, and the process has ended: what Codex had not handed on comes back.
    bool has_ended = false;
    /// Pelko is closing, and stopped waiting for the process to end: Codex may yet hand on what it
    /// was given.
    bool outlived_end_wait = false;
    /// Codex was asked during the turn whether it is signed in.
    bool sign_in_asked = false;
    /// Codex said that it has no sign-in, which its provider needs: the turn cannot run.
    bool signed_out = false;

    /// The text of the last turn that was asked for, which Codex has had, to ask for it again.
    std::optional<std::string> last_input;
    std::optional<std::string> last_error;
    /// Of a turn that ended while a steer was unanswered, which may yet carry it on.
    std::optional<TurnOutcome> turn_outcome;
    /// The running turn's file changes by item id, for the cards that ask to approve them.
    std::map<std::string, std::vector<FileEdit>> file_changes;
    /// The ids of the running turn's questions, as JSON.
    std::set<std::string> seen_requests;

    void send_request(std::string_view method, json::Value params, CodexPending purpose);
    /// Asks Codex, once a turn, whether it is signed in: without its sign-in it retries the turn
    /// for minutes, waiting for a network that will not let it in, and tells of no failure.
    void ask_sign_in();
    void open_thread();

    // Each of these gives the text that it handed to Codex as the user's prompt, if it did: Codex
    // writes that down as though the user had typed it. `LiveChat` notes it so.

    /// Starts one turn with the messages, or queues them while the thread is not open. `words`
    /// holds their texts.
    [[nodiscard]] std::optional<std::string> start_turn(const sessions::Words& words,
                                                        std::vector<Message> messages);
    /// Starts one turn with everything that is queued.
    [[nodiscard]] std::optional<std::string> start_queued_turn(const sessions::Words& words);
    /// Hands the message to the running turn, or else makes it the next one.
    [[nodiscard]] std::optional<std::string> steer_turn(const sessions::Words& words,
                                                        Message message);
    /// Asks again for the last turn, which carries nothing that Codex has not had.
    void restart_turn();
    /// A turn that is starting is interrupted as soon as Codex names it (`interrupt_due`); while
    /// the thread opens, nothing has been asked for that could be.
    void interrupt_turn();
    /// Sends the interrupt that waited for Codex to name the turn, if one did.
    void send_due_interrupt();
    void rearm_steer_timer() const;
    /// Takes out the steers, answered or not, that the user message that Codex put before its
    /// model, `shown`, holds.
    std::vector<Message> take_steered_in(const sessions::Words& words, std::string_view shown);
    /// The words that Codex may have handed its model unheard of: the running turn's answers, the
    /// steers that it took or was sent, and the messages of a turn that it was asked for and has
    /// not answered. `words` holds their texts.
    std::vector<GivenMessages> given(const sessions::Words& words) const;

    /// Lets the app-server read what is queued for it and end. Later lines are dropped.
    void begin_close();

    /// A turn runs that nobody has asked to end.
    bool takes_notes() const {
        return turn_running && !is_closing && !stop_requested && !interrupt_requested;
    }
    bool has_pending_steer() const;
    /// No turn runs, and nothing is on its way that could start one here: what was written after a
    /// stop waits for the next app-server.
    bool is_spent() const { return !turn_running && queued.empty() && !has_pending_steer(); }
    /// What Codex has not taken, in the order in which it was written.
    std::vector<Message> unsent_messages() const;
};

}  // namespace pelko::codex
