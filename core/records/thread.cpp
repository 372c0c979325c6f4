/*
 * Describes the JSON of a chat's history, from single entries up to a page, and of the composer's
 * offers. A page carries its items together with a sync value, and the kind of that value tells
 * the receiver how to read the items: as the whole page, as nothing new, or as changes to a copy
 * that it holds. The forms keep no state; the type in the tag picks one.
 */
#include "core/records/thread.h"

#include "base/json/form.h"

namespace pelko::inline records {

json::Form json_form(json::Tag<ThreadRole>) {
    return json::enumeration<ThreadRole>({
        {ThreadRole::User, "user"},
        {ThreadRole::Agent, "agent"},
        {ThreadRole::Activity, "activity"},
        {ThreadRole::Queued, "queued"},
    });
}

json::Form json_form(json::Tag<TaskStatus>) {
    // These words are matched as spelled: `in_progress` has an underscore, unlike record keys such
    // as `baseVersion`.
    return json::enumeration<TaskStatus>({
        {TaskStatus::Pending, "pending"},
        {TaskStatus::InProgress, "in_progress"},
        {TaskStatus::Completed, "completed"},
    });
}

json::Form json_form(json::Tag<AgentTask>) {
    return json::record("AgentTask",
                        json::required("text", &AgentTask::text),
                        json::required("status", &AgentTask::status));
}

json::Form json_form(json::Tag<ThreadItem>) {
    // The role is required because `ThreadItem::role` starts as `User`: with a default, an entry
    // without one would pass for the user's own words.
    return json::record("ThreadItem",
                        json::if_set("tasks", &ThreadItem::tasks),
                        json::required("id", &ThreadItem::id),
                        json::required("role", &ThreadItem::role),
                        json::required("text", &ThreadItem::text),
                        json::required("at", &ThreadItem::at),
                        json::if_set("live", &ThreadItem::live),
                        json::if_set("detail", &ThreadItem::detail),
                        json::if_set("files", &ThreadItem::files));
}

json::Form json_form(json::Tag<ThreadSync>) {
    // The value under `kind` picks the variant's alternative. With a patch, `order` lists the
    // whole new page and the items only what differs: for an order of a, b, c and the single item
    // b, the receiver takes a and c from its copy of `baseVersion`.
    return json::tagged<ThreadSync>(
        "ThreadSync",
        "kind",
        json::alternative<SyncSnapshot>("snapshot",
                                        "Snapshot",
                                        json::required("version", &SyncSnapshot::version)),
        json::alternative<SyncUnchanged>(
            "unchanged",
            "Unchanged",
            json::required("version", &SyncUnchanged::version),
            json::required("baseVersion", &SyncUnchanged::base_version)),
        json::alternative<SyncPatch>("patch",
                                     "Patch",
                                     json::required("version", &SyncPatch::version),
                                     json::required("baseVersion", &SyncPatch::base_version),
                                     json::required("order", &SyncPatch::order)));
}

json::Form json_form(json::Tag<ThreadPage>) {
    // `links` is a plain vector, so a page cannot tell absent links from an empty list; a missing
    // `before` means that no older page follows.
    return json::record("ThreadPage",
                        json::required("items", &ThreadPage::items),
                        json::if_set("sync", &ThreadPage::sync),
                        json::if_set("before", &ThreadPage::before),
                        json::if_set("links", &ThreadPage::links));
}

json::Form json_form(json::Tag<Completion>) {
    return json::record("Completion",
                        json::required("name", &Completion::name),
                        json::if_set("description", &Completion::description).positional());
}

}  // namespace pelko::inline records
