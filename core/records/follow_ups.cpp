/*
 * Gives a chat's queue of follow-ups, and the edits made to it, their JSON forms. The queue is one
 * record that holds its items in sending order. An edit is a variant told apart by its `kind`, and
 * those that touch a waiting item name it by id and revision.
 */
#include "core/records/follow_ups.h"

#include "base/json/form.h"

namespace pelko::inline records {

json::Form json_form(json::Tag<FollowUpTiming>) {
    return json::enumeration<FollowUpTiming>({
        {FollowUpTiming::NextStep, "next_step"},
        {FollowUpTiming::WhenFinished, "when_finished"},
        {FollowUpTiming::RightNow, "right_now"},
    });
}

json::Form json_form(json::Tag<FollowUpStatus>) {
    // No word stands for plain waiting: an item that simply waits has no `status` at all.
    return json::enumeration<FollowUpStatus>({
        {FollowUpStatus::Stopping, "stopping"},
        {FollowUpStatus::Sending, "sending"},
        {FollowUpStatus::Unconfirmed, "unconfirmed"},
    });
}

json::Form json_form(json::Tag<FollowUp>) {
    // `paused` here belongs to one item and may be left out, while the queue's own `paused` is
    // required. The revision travels with the item so that an edit can name the one it saw.
    return json::record("FollowUp",
                        json::defaulted("paused", &FollowUp::paused),
                        json::if_set("truncated", &FollowUp::truncated),
                        json::required("id", &FollowUp::id),
                        json::required("revision", &FollowUp::revision),
                        json::required("text", &FollowUp::text),
                        json::required("timing", &FollowUp::timing),
                        json::if_set("status", &FollowUp::status));
}

json::Form json_form(json::Tag<FollowUps>) {
    return json::record("FollowUps",
                        json::required("items", &FollowUps::items),
                        json::required("paused", &FollowUps::paused),
                        json::required("canSteer", &FollowUps::can_steer),
                        json::required("canInterrupt", &FollowUps::can_interrupt),
                        json::if_set("interruptAtTool", &FollowUps::interrupt_at_tool),
                        json::if_set("turnId", &FollowUps::turn_id));
}

json::Form json_form(json::Tag<FollowUpAction>) {
    // The value of `kind` picks the struct: {"kind":"remove","id":"a","revision":2} becomes a
    // RemoveFollowUp for item "a" as it stood at revision 2. Adding carries no revision, since
    // there is no earlier item to compare with, and resuming needs nothing but its `kind`. Only
    // the two actions that set a timing can name an expected turn.
    return json::tagged<FollowUpAction>(
        "FollowUpAction",
        "kind",
        json::alternative<AddFollowUp>("add",
                                       "Add",
                                       json::required("text", &AddFollowUp::text),
                                       json::required("timing", &AddFollowUp::timing),
                                       json::if_set("expectedTurn", &AddFollowUp::expected_turn)),
        json::alternative<EditFollowUp>("edit",
                                        "Edit",
                                        json::required("id", &EditFollowUp::id),
                                        json::required("revision", &EditFollowUp::revision),
                                        json::required("text", &EditFollowUp::text)),
        json::alternative<RetimeFollowUp>(
            "retime",
            "Retime",
            json::required("id", &RetimeFollowUp::id),
            json::required("revision", &RetimeFollowUp::revision),
            json::required("timing", &RetimeFollowUp::timing),
            json::if_set("expectedTurn", &RetimeFollowUp::expected_turn)),
        json::alternative<RemoveFollowUp>("remove",
                                          "Remove",
                                          json::required("id", &RemoveFollowUp::id),
                                          json::required("revision", &RemoveFollowUp::revision)),
        json::alternative<ResumeFollowUps>("resume", "Resume"));
}

}  // namespace pelko::inline records
