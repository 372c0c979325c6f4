/*
 * Chooses which waiting follow-up of a chat may go to its agent now, and keeps the chat's queue in
 * step with what is on its way. `take_due_follow_up` removes the chosen item from the queue; a
 * caller that wants it kept until delivery is certain puts it back at the front, marked as
 * sending. The other functions recognise it by that place and status, and drop it once something
 * else holds its words. Interruptions have a deadline per chat beside the queues. The functions
 * take the state as it is, so the caller must hold the lock.
 */
#include "core/follow_ups/delivery.h"

#include "base/utility.h"
#include "core/deck/cards.h"
#include "core/follow_ups/queue.h"
#include "core/follow_ups/state.h"
#include "core/sessions/live_sessions.h"
#include "core/sessions/state.h"
#include "core/store/cards.h"

namespace pelko::follow_ups {
namespace {

constexpr auto interruption_time = 60s;

using Items = std::vector<FollowUp>;

// After an interruption only the stopping item is due, even if it is paused. Otherwise an item
// that is stopping or sending holds back the whole queue, so that two are not under way at once.
// Items for the next step go ahead of older ones: with A ordinary and B for the next step, `Step`
// gives B, and `TurnEnd` gives B first and A the next time.
Items::iterator find_due(FollowUps& queue, Moment moment) {
    auto& items = queue.items;
    if (moment == Moment::Interrupted)
        return std::ranges::find(items, FollowUpStatus::Stopping, &FollowUp::status);
    if (has_status(queue, FollowUpStatus::Stopping) || has_status(queue, FollowUpStatus::Sending))
        return items.end();

    const auto steering = std::ranges::find_if(items, [](const FollowUp& item) {
        return !item.paused && item.timing == FollowUpTiming::NextStep;
    });
    if (steering != items.end() || moment == Moment::Step) return steering;
    return std::ranges::find_if(items,
                                [](const FollowUp& item) { return !item.paused && !item.status; });
}

}  // namespace

std::optional<FollowUps> follow_ups_view(const CoreState& state, const SessionRecord& record,
                                         const TurnAbilities& turn) {
    const bool is_eligible = record.session.state == SessionState::Working && !record.closed &&
                             !record.dormant && !state.store.archived.contains(record.id()) &&
                             !state.sessions->spare.contains(record.id());
    const auto* stored = lookup(state.chats.follow_ups, record.id());
    // A stored queue is shown even when the chat can take nothing more, so that its items stay
    // visible; an empty view is given only to a chat whose turn lets follow-ups wait.
    if (!stored && !(is_eligible && turn.may_wait)) return std::nullopt;

    FollowUps view =
        stored ? FollowUps{.items = stored->items, .paused = stored->paused} : FollowUps();
    view.can_steer = is_eligible && turn.may_steer;
    // A second interruption is not offered while one is still under way.
    view.can_interrupt =
        is_eligible && turn.may_interrupt && !has_status(view, FollowUpStatus::Stopping);
    view.interrupt_at_tool = turn.interrupts_at_tool;
    // Joins the session's `since` with the turn's key, so the id changes when either does.
    if (view.can_interrupt)
        view.turn_id = fmt::format("{}:{}", record.session.since, turn.turn_key);
    return view;
}

void store_follow_up_queue(CoreState& state, std::string_view chat_id, FollowUps queue) {
    // Empty queues are erased rather than kept, because `follow_ups_view` takes a stored entry as
    // a reason to show a queue.
    if (queue.items.empty()) {
        erase_id(state.chats.follow_ups, chat_id);
    } else {
        state.chats.follow_ups[std::string(chat_id)] = std::move(queue);
    }
}

void drop_follow_up(CoreState& state, std::string_view chat_id, std::string_view follow_up_id) {
    auto* queue = lookup(state.chats.follow_ups, chat_id);
    if (!queue) return;
    std::erase_if(queue->items, [&](const FollowUp& item) { return item.id == follow_up_id; });
    if (queue->items.empty()) erase_id(state.chats.follow_ups, chat_id);
}

bool awaits_user(const CoreState& state, std::string_view chat_id) {
    const auto is_request = [](const Card* card) {
        return card->kind == CardKind::Permission || card->kind == CardKind::Question;
    };
    return deck::held_card_of(state.store, chat_id) || sessions::has_open_request(state, chat_id) ||
           std::ranges::any_of(cards_for_session(state.store, chat_id), is_request);
}

bool has_pending_instruction(const CoreState& state, std::string_view chat_id) {
    const auto* hook = lookup(state.sessions->hooks, chat_id);
    return hook && hook->has_pending();
}

bool follow_up_delivery_blocked(const CoreState& state, std::string_view chat_id) {
    // A chat without a record counts as blocked.
    const auto* record = state.store.sessions.find(chat_id);
    return state.shutting_down || !record || record->closed || record->dormant ||
           awaits_user(state, chat_id);
}

std::optional<FollowUp> take_due_follow_up(CoreState& state, std::string_view chat_id,
                                           Moment moment) {
    auto* queue = lookup(state.chats.follow_ups, chat_id);
    if (!queue) return std::nullopt;
    const auto due = find_due(*queue, moment);
    // When delivery is blocked the item stays in its queue, and can be found again at a later
    // moment.
    if (due == queue->items.end() || follow_up_delivery_blocked(state, chat_id))
        return std::nullopt;

    // A copy is needed: the drop destroys the item that `due` points to, and may erase the queue
    // itself. Neither `due` nor `queue` may be used after it.
    FollowUp taken = *due;
    drop_follow_up(state, chat_id, taken.id);
    // The agent has reached a point where it takes words, so the deadline of an interruption no
    // longer applies.
    erase_id(state.follow_ups->interrupt_deadlines, chat_id);
    return taken;
}

bool is_being_sent(const CoreState& state, std::string_view chat_id,
                   std::string_view follow_up_id) {
    const auto* queue = lookup(state.chats.follow_ups, chat_id);
    // Only the front item is looked at, so whoever marks an item as sending must also put it
    // there.
    return queue && !queue->items.empty() && queue->items.front().id == follow_up_id &&
           queue->items.front().status == FollowUpStatus::Sending;
}

bool is_saved_in_its_queue(const CoreState& state, const sessions::Words::Entry& entry) {
    return entry.follow_up && entry.is_only_follow_up(*entry.follow_up) &&
           is_being_sent(state, entry.chat_id, *entry.follow_up);
}

void hand_joined_follow_up_to_its_road(CoreState& state, std::string_view chat_id) {
    const auto* queue = lookup(state.chats.follow_ups, chat_id);
    if (!queue || queue->items.empty()) return;
    const auto& sending = queue->items.front();
    const auto is_joined = [&](const sessions::Words::Entry& entry) {
        return entry.chat_id == chat_id && entry.follow_up == sending.id && entry.follow_up_joined;
    };
    if (sending.status == FollowUpStatus::Sending &&
        std::ranges::any_of(std::views::values(state.sessions->words.entries()), is_joined)) {
        // The id is copied because `sending` lies in the queue that the drop changes while it
        // still compares ids.
        drop_follow_up(state, chat_id, std::string(sending.id));
    }
}

void hand_follow_ups_being_sent_to_their_roads(CoreState& state) {
    // Collects first and drops afterwards, so each entry is judged by the queues as they stood
    // before any drop. An id that is collected twice does no harm, as the second drop finds
    // nothing.
    std::vector<std::pair<std::string, std::string>> handed;
    for (const auto& entry : std::views::values(state.sessions->words.entries())) {
        if (entry.follow_up && is_being_sent(state, entry.chat_id, *entry.follow_up))
            handed.emplace_back(entry.chat_id, *entry.follow_up);
    }
    for (const auto& [chat_id, follow_up_id] : handed) drop_follow_up(state, chat_id, follow_up_id);
}

Result<void> find_current_follow_up(const CoreState& state, std::string_view chat_id,
                                    const std::optional<std::string>& follow_up_id) {
    if (!follow_up_id) return {};
    const auto* record = state.store.sessions.find(chat_id);
    const bool is_resting = record && !record->dormant && !is_active(record->session.state);
    // The chat may have changed since the user resumed the item, so everything is asked again: the
    // chat must exist, be neither dormant nor active, and have nothing that goes first. A single
    // failed condition refuses with `changed_text`.
    if (is_resting && is_being_sent(state, chat_id, *follow_up_id) && !state.shutting_down &&
        !awaits_user(state, chat_id) && !has_pending_instruction(state, chat_id)) {
        return {};
    }
    return fail(changed_text);
}

void expect_interruption(CoreState& state, std::string_view chat_id) {
    // Another interruption of the same chat overwrites the deadline, so the 60 seconds start anew.
    state.follow_ups->interrupt_deadlines[std::string(chat_id)] = steady_now() + interruption_time;
}

bool expire_interruptions(CoreState& state) {
    // The ids are copied out first, so that the map is not being walked while
    // `release_session_notes` works on the state.
    std::vector<std::string> overdue;
    for (const auto& [chat_id, deadline] : state.follow_ups->interrupt_deadlines) {
        if (deadline <= steady_now()) overdue.push_back(chat_id);
    }
    for (const auto& chat_id : overdue) sessions::release_session_notes(state, chat_id);
    return !overdue.empty();
}

}  // namespace pelko::follow_ups
