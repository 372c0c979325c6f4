/*
 * Sends messages, card replies and stops into the editor's conversations, and sees each text
 * through until it is delivered or given back. The text stays in the record `words`, while the
 * editor state's lists hold just its id. Sending puts the id in flight and marks the chat as
 * working; the bridge's answer takes it out again, and a failure becomes a notice card. Card
 * replies that find no bridge wait in a list, which is emptied in order once one connects. The
 * state lock guards all of this, so files are read before it is taken.
 */
#include "core/agents/antigravity/editor/chats.h"

#include "base/utility.h"
#include "core/agent_files/antigravity/locations.h"
#include "core/agent_files/antigravity/transcript.h"
#include "core/agents/antigravity/editor/bridge.h"
#include "core/agents/antigravity/state.h"
#include "core/agents/offered_choices.h"
#include "core/agents/runtime.h"
#include "core/deck/cards.h"
#include "core/deck/finished_cards.h"
#include "core/deck/turn_card.h"
#include "core/follow_ups/delivery.h"
#include "core/sessions/held_words.h"
#include "core/sessions/live_sessions.h"
#include "core/sessions/state.h"
#include "core/state/session_records.h"
#include "core/store/sessions.h"

namespace pelko::antigravity {
namespace {

using Stage = sessions::Words::Stage;

constexpr std::string_view went_on_text =
    "The conversation went on in Antigravity before your reply could go in.";

LanguageServerRequest message_request(Core& core, const CoreState& state, std::string_view chat_id,
                                      std::string_view text, bool next_invocation) {
    // The model chosen for this chat wins; the choice in the agents' options serves chats without
    // one.
    const auto* chosen = lookup(state.owned.antigravity_models, chat_id);
    const auto model = chosen ? *chosen : agents::antigravity_model_choice(core.agents->options);
    return request::send_message(chat_id, {text, model, next_invocation});
}

/// Takes the message out of those in flight. Nothing when the shut-down has given it back already.
std::optional<sessions::Words::Id> take_in_flight(EditorState& editor,
                                                  std::string_view request_id) {
    auto& in_flight = editor.replies_in_flight;
    const auto sent = std::ranges::find(in_flight, request_id, &ReplyInFlight::request_id);
    if (sent == in_flight.end()) return std::nullopt;
    // Copied before the erase, which ends the entry it is read from.
    const auto words = sent->words;
    in_flight.erase(sent);
    return words;
}

/// For a stop.
ReplyHandler on_stop_reply(std::string_view chat) {
    return [chat_id = std::string(chat)](Core& core, CoreState& state, const BridgeReply& reply) {
        // After a success the mark in `stop_requested` stays, so agy_turn_flags goes on giving
        // false for the chat. Only a failure takes it back here.
        if (reply.ok) return;
        state.antigravity->editor.stop_requested.erase(chat_id);
        sessions::release_session_notes(state, chat_id);
        // Nothing was written, so the notice has the reason as its body and is one that the next
        // turn may replace.
        antigravity_not_reached_card(state, chat_id, bridge_status_text(reply.status),
                                     std::nullopt);
        set_session_state(state.store, chat_id, SessionState::Idle, wall_now());
        publish_core_change(core, state);
    };
}

/// For a message, which the bridge's answer settles either way.
ReplyHandler on_message_reply(std::string_view chat) {
    return [chat_id = std::string(chat)](Core& core, CoreState& state, const BridgeReply& reply) {
        const auto id = take_in_flight(state.antigravity->editor, reply.id);
        // Without an entry in flight the words are settled elsewhere, and a late answer must
        // neither settle them again nor raise a second notice.
        if (!id) return;
        auto& words = state.sessions->words;
        if (reply.ok) {
            words.delivered(*id);
        } else if (const auto sent = words.settle(*id)) {
            // Reached only when the record still held the words: settling takes them out, and the
            // notice then carries their text back to the user.
            sessions::release_session_notes(state, chat_id);
            antigravity_not_reached_card(state, chat_id, bridge_status_text(reply.status),
                                         sent->text);
            set_session_state(state.store, chat_id, SessionState::Idle, wall_now());
        }
        // Delivered or given back, it leaves the state file.
        publish_core_change(core, state);
    };
}

/// Hands the words of `id` to the bridge, which holds them in flight until it answers. They stay in
/// the record when it cannot take them.
Result<void> send_words(Core& core, CoreState& state, sessions::Words::Id id, SendMode mode) {
    // Both refer into the entry, so nothing before the end of this method may settle `id`. The
    // handler keeps its own copy of the chat's id.
    const auto& sent = *state.sessions->words.find(id);
    const auto& chat_id = sent.chat_id;
    const bool runs = is_running(state, chat_id);
    // The stop is queued ahead of the message, and if it cannot be, the message is not sent at
    // all. In a chat that is not running there is nothing to stop, and the message simply goes.
    if (runs && mode == SendMode::Interrupt) TRY(cancel_antigravity_turn(state, chat_id));
    // The next-step flag needs a running turn: with NextStep and `runs` false, the text goes as an
    // ordinary message. An interrupting message never carries the flag.
    auto request_id = TRY(antigravity_desktop_send(
        state, message_request(core, state, chat_id, sent.text, runs && mode == SendMode::NextStep),
        on_message_reply(chat_id)));
    // Must happen under the same lock as the send. If the answer were handled first,
    // take_in_flight would find nothing, and the message would stay in flight for good.
    state.antigravity->editor.replies_in_flight.push_back({std::move(request_id), id});
    set_session_state(state.store, chat_id, SessionState::Working, wall_now());
    return {};
}

/// Settles a reply that waited for a bridge, on a notice that says why it did not go in.
void give_back_waiting_reply(CoreState& state, const WaitingReply& reply, std::string_view reason) {
    const auto given = state.sessions->words.settle(reply.words);
    if (!given) return;
    // Relies on the entry holding the card it answers, which is passed on to the notice.
    antigravity_not_reached_card(state, given->chat_id, reason, given->text, &*given->answered);
}

}  // namespace

bool is_editor_chat(const SessionRecord& record) {
    return record.session.agent == AgentKind::Antigravity && !is_agy_cli_id(record.id());
}

bool is_stored_conversation(const CoreConfig& config, std::string_view chat_id) {
    return config.follows_antigravity_editor() &&
           antigravity_files::antigravity_conversation_exists(config.gemini_home, chat_id);
}

// A chat without a tracker counts as not running.
bool is_running(const CoreState& state, std::string_view chat_id) {
    const auto* tracker = lookup(state.antigravity->editor.trackers, chat_id);
    return tracker && tracker->was_running;
}

// Turns false as soon as a stop is queued, although is_running may still give true until a later
// sweep.
bool agy_turn_flags(const CoreState& state, std::string_view chat_id) {
    const auto& editor = state.antigravity->editor;
    return editor.bridge && !editor.stop_requested.contains(chat_id) && is_running(state, chat_id);
}

SessionRecord conversation_record(const CoreConfig& config,
                                  const antigravity_files::Conversation& conversation,
                                  Timestamp now) {
    return agy_conversation_session(config,
                                    {.id = conversation.id,
                                     .title = conversation.title,
                                     .folder = conversation.folder,
                                     .time = conversation.last_modified,
                                     .running = conversation.running,
                                     .no_project_lookup = conversation.several_folders},
                                    now);
}

// The flags are set before the record is stored, so it never shows up with stale ones. The id is
// read from the stored record, since the argument has been moved from.
void add_conversation_record(CoreState& state, SessionRecord record) {
    mark_reachable(record, antigravity_bridge_connected(state));
    deck::redeliver_for_chat(state, upsert_session_record(state.store, std::move(record)).id());
}

// The bridge alone decides all five flags, so they change together.
void mark_reachable(SessionRecord& record, bool is_reachable) {
    Session& session = record.session;
    session.can_reply = session.can_interject = session.can_stop = is_reachable;
    record.interjectable = record.replyable = is_reachable;
}

bool adopt_conversation(Core& core, std::string_view chat_id) {
    if (!core.config.follows_antigravity_editor() || is_agy_cli_id(chat_id)) return false;
    auto record = run_blocking([&]() -> std::optional<SessionRecord> {
        const auto found =
            antigravity_files::find_antigravity_conversation(core.config.gemini_home, chat_id);
        return found ? std::optional(conversation_record(core.config, *found, wall_now()))
                     : std::nullopt;
    });
    if (!record) return false;

    auto state = core.lock();
    // Checked under the lock, since a record may have been added while the files were read. That
    // one is kept, and the answer is true all the same.
    if (!state->store.sessions.contains(chat_id))
        add_conversation_record(state, *std::move(record));
    return true;
}

Result<void> send_antigravity_message(Core& core, CoreState& state, std::string_view chat_id,
                                      std::string_view text, SendMode mode,
                                      std::optional<std::string> follow_up) {
    auto& words = state.sessions->words;
    // The words enter the record before the send, because send_words and the bridge's answer both
    // look them up by this id.
    const auto id = words.enter({.chat_id = std::string(chat_id),
                                 .text = std::string(text),
                                 .stage = Stage::Sending,
                                 .follow_up = std::move(follow_up)});
    const auto sent = send_words(core, state, id, mode);
    // The caller has the words back with the error.
    if (!sent) words.settle(id);
    return sent;
}

Result<void> send_or_hold_card_reply(Core& core, CoreState& state, sessions::Words::Id id) {
    // A bridge goes away for a moment when the editor reloads its plug-in. Until the one that came
    // has taken what waited for it, a later reply waits behind, so that the replies go in in order.
    auto& words = state.sessions->words;
    words.move(id, Stage::Sending);
    const auto& chat_id = words.find(id)->chat_id;
    auto& waiting = state.antigravity->editor.waiting_replies;
    // Say reply 1 waits and the bridge has just come back: reply 2 to the same chat joins the list
    // behind it, and send_waiting_replies takes both in that order. A reply to another chat with
    // none waiting goes straight out.
    const bool others_wait = std::ranges::any_of(waiting, [&](const WaitingReply& reply) {
        return words.find(reply.words)->chat_id == chat_id;
    });
    if (!antigravity_bridge_connected(state) || others_wait) {
        waiting.push_back({id});
        // Holding a reply counts as success, but the chat is not marked as working until the words
        // are sent.
        return {};
    }
    return send_words(core, state, id, SendMode::NextStep);
}

void send_waiting_replies(Core& core) {
    // Only the chats' ids are copied here, as the lock is let go before any file is read. The
    // replies themselves are picked up later, so one that joins a listed chat meanwhile is taken
    // along.
    std::vector<std::string> chats;
    {
        auto state = core.lock();
        for (const auto& waiting : state->antigravity->editor.waiting_replies) {
            const auto& chat_id = state->sessions->words.find(waiting.words)->chat_id;
            if (!contains(chats, chat_id)) chats.push_back(chat_id);
        }
    }
    for (const auto& chat_id : chats) {
        const auto newest = run_blocking([&] {
            return antigravity_files::latest_planner_response(core.config.gemini_home, chat_id);
        });
        auto state = core.lock();
        // The bridge went away during the reading. This chat's replies and those of the chats
        // after it are still in the list, for the next bridge.
        if (!antigravity_bridge_connected(state)) return;
        auto& words = state->sessions->words;
        auto& waiting = state->antigravity->editor.waiting_replies;
        const auto is_for_chat = [&](const WaitingReply& reply) {
            return words.find(reply.words)->chat_id == chat_id;
        };
        // Copying keeps the order of arrival. The replies leave the list before any is settled,
        // because looking through the list finds the words of each entry in the record.
        std::vector<WaitingReply> replies;
        std::ranges::copy_if(waiting, std::back_inserter(replies), is_for_chat);
        std::erase_if(waiting, is_for_chat);

        const auto* recorded = lookup(state->chats.last_messages, chat_id);
        // Counts as gone on only when both messages are known and differ. With "Done." recorded
        // and "Tests fixed." newest, the replies come back; with nothing recorded, or an empty
        // text, they are sent.
        const bool went_on = newest && recorded && !recorded->empty() && *recorded != *newest;
        for (const auto& reply : replies) {
            const auto sent = went_on ? fail(std::string(went_on_text))
                                      : send_words(core, state, reply.words, SendMode::NextStep);
            // One reply's failure does not end the loop: the next is still tried, and each that
            // fails gets its own notice.
            if (!sent) give_back_waiting_reply(state, reply, sent.error().message);
        }
        publish_core_change(core, state);
    }
}

void give_back_waiting_replies(CoreState& state) {
    for (const auto& reply : std::exchange(state.antigravity->editor.waiting_replies, {})) {
        give_back_waiting_reply(state, reply, deck::closed_reason);
    }
    // These never went to the bridge either. Words that have already left the record raise no
    // notice.
    for (const auto id : std::exchange(state.antigravity->editor.unsent_answers, {})) {
        if (const auto given = state.sessions->words.settle(id)) {
            antigravity_not_reached_card(state, given->chat_id, deck::closed_reason, given->text,
                                         answered_by(given));
        }
    }
}

std::vector<sessions::Words::Entry> take_replies_in_flight(CoreState& state) {
    std::vector<sessions::Words::Entry> taken;
    // Emptying the list is what makes a late answer harmless: on_message_reply no longer finds its
    // request and returns.
    for (const auto& sent : std::exchange(state.antigravity->editor.replies_in_flight, {})) {
        if (auto entry = state.sessions->words.settle(sent.words))
            taken.push_back(*std::move(entry));
    }
    return taken;
}

void save_bridge_replies(const CoreState& state, Persisted& saved) {
    const EditorState& editor = state.antigravity->editor;
    // What the bridge was given may have reached the editor; what waits for a bridge or for the
    // step's last answer never left Pelko.
    const auto save = [&](sessions::Words::Id id, bool sent) {
        // Depends on the lists and the record staying in step: an id has to leave its list no
        // later than its words leave the record.
        const auto& words = *state.sessions->words.find(id);
        // Saving it here as well would store the same follow-up twice.
        if (follow_ups::is_saved_in_its_queue(state, words)) return;
        if (sent) {
            saved.pending_desktop_replies[words.chat_id].push_back(words.text);
        } else {
            save_unsent_reply(saved, words.chat_id, words.text);
        }
    };
    for (const auto& sent : editor.replies_in_flight) save(sent.words, true);
    for (const auto& reply : editor.waiting_replies) save(reply.words, false);
    for (const auto id : editor.unsent_answers) save(id, false);
}

bool sends_last_reply(const CoreState& state, std::string_view chat_id) {
    const auto* record = state.store.sessions.find(chat_id);
    return record && is_editor_chat(*record);
}

std::optional<sessions::Words::Entry> send_last_reply(Core& core, LockedState& state,
                                                      const Card& answered, std::string text,
                                                      std::optional<sessions::Words::Id> words,
                                                      Duration patience) {
    const auto id = sessions::carry_on_held_reply(state, answered, std::move(text), words);
    // A send that fails at once raises no notice here; the caller gets the entry instead.
    if (!send_words(core, state, id, SendMode::NextStep)) return state->sessions->words.settle(id);
    publish_core_change(core, state);
    // An answer of either kind takes the id out of flight, so this turns true on delivery and on
    // failure alike.
    const auto is_settled = [&] {
        return !contains(state->antigravity->editor.replies_in_flight, id, &ReplyInFlight::words);
    };
    with_timeout(patience, [&] { state.wait_until(is_settled); });
    // Nothing is returned after a delivery, after a failure that on_message_reply turned into a
    // notice, and when the patience ran out. It therefore does not prove delivery.
    return std::nullopt;
}

Result<void> cancel_antigravity_turn(CoreState& state, std::string_view chat_id) {
    TRY(antigravity_desktop_send(state, request::cancel_turn(chat_id), on_stop_reply(chat_id)));
    // Marked only after the request was queued, so a stop that could not be sent leaves the turn
    // open to another try.
    state.antigravity->editor.stop_requested.emplace(chat_id);
    return {};
}

void antigravity_not_reached_card(CoreState& state, std::string_view chat_id,
                                  std::string_view reason,
                                  const std::optional<std::string>& written, const Card* answered) {
    Card card = deck::reply_failed_card(chat_id, reason, written.value_or(""), wall_now());
    card.agent = AgentKind::Antigravity;
    card.title = "That did not reach Antigravity.";
    card.links = std::vector{deck::antigravity_link()};
    // Without written text the reason is the whole body. With it, the card from reply_failed_card
    // keeps its own body, and is pushed so that the next turn does not replace it and lose the
    // user's words.
    if (!written) card.body = reason;
    if (answered) deck::card_live_fields(card, *answered);
    deck::push_card(state, std::move(card),
                    written ? deck::OnNextTurn::Keep : deck::OnNextTurn::Replace);
}

}  // namespace pelko::antigravity
