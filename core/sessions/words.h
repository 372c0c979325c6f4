#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "core/records/card.h"
#include "core/sessions/hook_call.h"

namespace pelko::inline state {
struct CoreState;
}

namespace pelko::sessions {

/// Why words that a hook's answer carried come back when no hook that carried them read it.
inline constexpr std::string_view moved_on_reason =
    "Its session moved on or stopped listening before your reply could go in. Reply in its own "
    "window.";

/// An agent's own process, by its id, to which Pelko follows answers that its hooks wrote.
enum class AgentProcess : std::uint32_t {};

/// What the user wrote for an agent, from the moment that it is given until it is settled:
/// delivered, once the agent has it (a hook has written its answer to an agent that Pelko does not
/// follow, a followed agent has gone on past that answer, or the agent's own input, transcript or
/// server shows it), or given back on a notice with the reason, once it cannot get there. Each
/// entry is settled once; settling it again does nothing. Kept under the core lock.
class Words {
public:
    using Id = std::uint64_t;

    /// Where words are between being given and being settled.
    enum class Stage {
        Held,      ///< On an answer that the undo window still holds.
        NextStep,  ///< Waiting for the agent's next hook or tool call to take them.
        InHooks,   ///< In the answers of the entry's `connections`.
        Sending,   ///< Handed to the agent's own input: a chat that Pelko drives, a server, an
                   ///< editor.
        Written,   ///< In an answer that a hook wrote to its agent, which Pelko follows: a short
                   ///< answer waits in the agent's input, and an agent stopped then killed never
                   ///< takes it, until the agent goes on or ends.
    };

    /// A tool call that the user allowed with these words, whose result the agent's hook is to
    /// carry them with: its tool and its command.
    struct Call {
        std::string tool;
        std::string command;
        bool operator==(const Call&) const = default;
    };

    struct Entry {
        std::string chat_id;
        std::string text;
        /// The hooks whose answers carry it. It is delivered when one of them reads its answer.
        std::vector<ConnectionId> connections;
        /// Why it would come back.
        std::string reason;
        /// For words written on a card: the chat's details that the card showed, for the notice.
        std::optional<Card> answered;
        Stage stage = Stage::InHooks;
        /// For a follow-up that a road took from its chat's queue: its id there. While the queue
        /// sends it, the queue saves it and gives it back, and the road leaves it out; once other
        /// words have joined it here, the road keeps them together, and the queue lets it go.
        std::optional<std::string> follow_up;
        /// Other words were appended to the follow-up's, or it was folded into them.
        bool follow_up_joined = false;
        /// For words written with an allow: the call that they wait for. Once the hook that
        /// carries the allow has read it, they wait at `NextStep` for the hook of that call's
        /// result, which carries them on (`after_call`).
        std::optional<Call> after_call;
        /// At `Written`: the process that the hook wrote them to, which one of several that run
        /// the chat alone can take them.
        std::optional<AgentProcess> written_to;

        /// Whether these words are the follow-up `follow_up_id` and nothing else.
        bool is_only_follow_up(std::string_view follow_up_id) const {
            return follow_up == follow_up_id && !follow_up_joined;
        }
    };

    /// Takes the words for `chat_id`, at the stage that the entry names.
    Id enter(Entry entry);

    /// The words of `id` while they are not settled; null after.
    const Entry* find(Id id) const;
    /// Moves them on to the answers of `connections`. False when they were settled before.
    bool carry(Id id, std::vector<ConnectionId> connections);
    /// Moves them on to `stage`, which is not `InHooks`. False when they were settled before.
    bool move(Id id, Stage stage);

    /// An agent's own queue takes them over as one of its entries: they keep their text and card,
    /// and come back for `reason` from then on. Null when they were settled before.
    const Entry* take_over(Id id, std::string reason, Stage stage = Stage::Sending);

    /// They now read `text`, as the road that takes them on puts them to the agent. False when they
    /// were settled before.
    bool reword(Id id, std::string text);

    /// The agent has them. False when they were settled before.
    bool delivered(Id id);
    /// Gives them back on a notice that says why, the entry's own reason unless `reason` names
    /// another. False when they were settled before.
    bool give_back(CoreState& state, Id id, std::optional<std::string_view> reason = std::nullopt);
    /// Leaves the record with them, for a road that makes its own notice. Empty when they were
    /// settled before.
    std::optional<Entry> settle(Id id);

    /// The hook on `connection` has read its answer, or left it unread. Words that it carried are
    /// delivered once a hook has read them, and come back once every hook that carried them has
    /// left them unread. With `followed`, the agent's process that the hook wrote them to is
    /// followed: they wait at `Written` for it to go on (`taken_up`) or end instead. Left unread by
    /// a hook whose
    /// agent had ended (`end`), they say that the session ended where they would say that the hook
    /// stopped waiting or that the session moved on. True when it carried any.
    bool hook_done(CoreState& state, ConnectionId connection, bool read,
                   std::optional<AgentProcess> followed = std::nullopt,
                   HookEnd end = HookEnd::HookWent);
    /// Has the words of `id` wait, once their hooks have read the allow that carries them, for the
    /// result of `call`. False when they were settled before.
    bool wait_for_call(Id id, Call call);
    /// Takes the words of `chat_id` that wait for the result of `call`: they no longer do, and stay
    /// at `NextStep` for the road that carries them on. In the order in which they were given.
    std::vector<Id> take_after_call(std::string_view chat_id, const Call& call);
    /// Whether the entry waits for the result of a call (`after_call`).
    bool waits_for_call(Id id) const;

    /// The chat's agent has gone on since its hooks wrote it words: they are delivered. Of a chat
    /// that runs in several processes, a hook of `run` tells only of the words written to that one;
    /// one whose process is unknown tells of them all. True when any were waiting.
    bool taken_up(std::string_view chat_id, std::optional<AgentProcess> run = std::nullopt);

    /// Whether words for `chat_id` are at `stage`.
    bool holds_for(std::string_view chat_id, Stage stage = Stage::InHooks) const;
    /// Whether any words for `chat_id` are still to be settled, at whatever stage.
    bool has_unsettled(std::string_view chat_id) const;
    /// The entries for `chat_id` at `stage`, in the order in which they were given.
    std::vector<Id> of_chat(std::string_view chat_id, Stage stage) const;
    /// In the order in which they were given.
    const std::map<Id, Entry>& entries() const { return entries_; }
    /// Counts every change to the record: words given, moved on, added to or settled.
    std::uint64_t changes() const { return changes_; }

    /// Adds `text` after the words of `id`, on a paragraph of its own: words that follow words
    /// still waiting go with them. A follow-up that the entry was is no longer alone there, and
    /// neither is `follow_up`, which `text` is. False when they were settled before.
    bool append(Id id, std::string_view text, std::optional<std::string> follow_up = std::nullopt);
    /// Moves the words of `other` after those of `id`, on a paragraph of their own, and `other`
    /// leaves the record: words that follow words still waiting go with them. The entry keeps the
    /// card that it answered, or takes the one that `other` answered, for the notice that may give
    /// them back, and so with the follow-up that either was (the later of two), which is then
    /// joined to other words. False when either was settled before.
    bool fold(Id id, Id other);

private:
    std::map<Id, Entry> entries_;
    Id next_ = 1;
    std::uint64_t changes_ = 0;
};

/// The card that settled words answered, for the notice that gives them back; null for none.
inline const Card* answered_by(const std::optional<Words::Entry>& entry) {
    return entry && entry->answered ? &*entry->answered : nullptr;
}

}  // namespace pelko::sessions
