/*
 * Applies one user action to a chat's queue and gives back the edited queue or a message for the
 * user. apply_follow_up_action takes the queue by value, turns the action away while an item is
 * being sent or a turn is being stopped, lets Editor change the queue in place, and checks the
 * total size last. A refusal at any step drops the half-edited value, so Editor may write first
 * and check afterwards. Revision numbers tie an action to the state of the item that the user saw.
 */
#include "core/follow_ups/queue.h"

#include "base/ids.h"
#include "base/text.h"
#include "base/utility.h"

namespace pelko::follow_ups {
namespace {

// The limit is on the bytes left after trimming, so blanks around a message do not count towards
// it.
Result<std::string> check_follow_up_text(std::string_view text) {
    const auto trimmed = text::trim(text);
    if (trimmed.empty()) return fail("Write a message first.");
    if (trimmed.size() > max_text_bytes) return fail("That follow-up is too long.");
    return std::string(trimmed);
}

/// Each edit is made in place; after a refusal the queue is not to be kept.
struct Editor {
    FollowUps& queue;
    bool is_working;
    bool interrupts = false;

    Result<void> operator()(const AddFollowUp& add) {
        TRY(check_turn(add.timing, add.expected_turn));
        if (!is_working) return fail(not_accepting_text);
        if (queue.items.size() >= max_follow_ups)
            return fail("Remove a follow-up before adding another.");
        auto text = TRY(check_follow_up_text(add.text));
        // Goes in before its timing is set, since set_timing may have to move it to the front of
        // the queue.
        queue.items.push_back({.id = new_uuid(), .revision = 1, .text = std::move(text)});
        return set_timing(queue.items.back(), add.timing);
    }

    Result<void> operator()(const EditFollowUp& edit) {
        auto* item = find(edit.id, edit.revision);
        // An item that has a status can no longer be edited or retimed.
        if (!item || item->status) return fail(changed_text);
        item->text = TRY(check_follow_up_text(edit.text));
        ++item->revision;
        return {};
    }

    Result<void> operator()(const RetimeFollowUp& retime) {
        TRY(check_turn(retime.timing, retime.expected_turn));
        auto* item = find(retime.id, retime.revision);
        if (!item || item->status) return fail(changed_text);
        // Raised before set_timing, which may erase the very item that this reference names.
        ++item->revision;
        return set_timing(*item, retime.timing);
    }

    Result<void> operator()(const RemoveFollowUp& remove) {
        // A status is no obstacle here: removing an unconfirmed item is what lets the queue be
        // resumed.
        if (!find(remove.id, remove.revision)) return fail(changed_text);
        std::erase_if(queue.items, [&](const FollowUp& item) { return item.id == remove.id; });
        queue.paused = contains(queue.items, true, &FollowUp::paused);
        return {};
    }

    Result<void> operator()(const ResumeFollowUps&) {
        if (!queue.paused || queue.items.empty()) return fail(changed_text);
        queue.paused = false;
        for (auto& item : queue.items) {
            if (item.status) return fail("Check the chat and remove unconfirmed follow-ups first.");
            item.paused = false;
        }
        return {};
    }

    FollowUp* find(std::string_view id, std::uint32_t revision) {
        auto* item = find_by(queue.items, id, &FollowUp::id);
        // An edit based on revision 1 finds nothing once another edit has made it 2, just as if
        // the id were unknown.
        return item && item->revision == revision ? item : nullptr;
    }

    /// The user may only interrupt the turn that they were looking at.
    Result<void> check_turn(FollowUpTiming timing,
                            const std::optional<std::string>& expected) const {
        // Without an expected turn, RightNow is refused; the other timings need none.
        if (timing != FollowUpTiming::RightNow || (expected && expected == queue.turn_id))
            return {};
        return fail("The current job changed. Check the chat before interrupting.");
    }

    Result<void> set_timing(FollowUp& item, FollowUpTiming timing) {
        item.timing = timing;
        if (timing == FollowUpTiming::NextStep && !queue.can_steer) {
            return fail("This chat can only take a follow-up once it finishes.");
        }
        if (timing != FollowUpTiming::RightNow) return {};
        if (!is_working || !queue.can_interrupt)
            return fail("This chat cannot be interrupted right now.");

        // A copy, because the item lies in the queue and is erased from it next. It stays out
        // while the rest is paused, or it would lose its Stopping status again. Retiming B in [A,
        // B, C] gives [B stopping, A paused, C paused]. If B was alone, the queue does not end up
        // paused.
        auto urgent = item;
        urgent.paused = false;
        urgent.status = FollowUpStatus::Stopping;
        std::erase_if(queue.items, [&](const FollowUp& other) { return other.id == urgent.id; });
        pause_follow_ups(queue);
        queue.items.insert(queue.items.begin(), std::move(urgent));
        interrupts = true;
        return {};
    }
};

}  // namespace

bool has_status(const FollowUps& queue, FollowUpStatus status) {
    return contains(queue.items, status, &FollowUp::status);
}

void pause_follow_ups(FollowUps& queue) {
    queue.paused = !queue.items.empty();
    for (auto& item : queue.items) {
        item.paused = true;
        // Whether the message arrived is now unknown. The new revision makes actions based on the
        // old state fail.
        if (item.status == FollowUpStatus::Sending) {
            item.status = FollowUpStatus::Unconfirmed;
            ++item.revision;
        } else if (item.status == FollowUpStatus::Stopping) {
            // This one had not been sent yet, so it becomes an ordinary item that waits for the
            // end of the turn.
            item.status.reset();
            item.timing = FollowUpTiming::WhenFinished;
            ++item.revision;
        }
    }
}

Result<EditedQueue> apply_follow_up_action(FollowUps view, const FollowUpAction& action,
                                           bool is_working) {
    // An interruption that waits for a tool call has not happened yet, and may be taken back.
    const bool is_interrupting =
        has_status(view, FollowUpStatus::Stopping) && !view.interrupt_at_tool;
    if (is_interrupting || has_status(view, FollowUpStatus::Sending)) {
        return fail("Wait for the current follow-up to settle.");
    }
    Editor editor{view, is_working};
    // The editor is passed as a named object, so the flag that it sets can still be read below.
    TRY(std::visit(editor, action));

    // One text may use up the whole allowance: beside one of 65,536 bytes, not even a single byte
    // more fits.
    size_t total_bytes = 0;
    for (const auto& item : view.items) total_bytes += item.text.size();
    if (total_bytes > max_text_bytes)
        return fail("These follow-ups are too long. Shorten or remove one first.");
    return EditedQueue{std::move(view), editor.interrupts};
}

}  // namespace pelko::follow_ups
