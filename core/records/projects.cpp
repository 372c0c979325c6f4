/*
 * Ties each project record to the JSON shape it travels in. Overload resolution on the tag type
 * picks a `json_form`, which returns a description made of key names and member pointers and
 * touches no record itself. The shapes nest: a snapshot holds groups and suggestions, a query may
 * hold a page, and a group lists session summaries. Keys are spelled as strings apart from the
 * members, so renaming a member leaves the JSON alone, while changing a string changes the format
 * for whoever reads it.
 */
#include "core/records/projects.h"

#include "base/json/form.h"

namespace pelko::inline records {

// The length of `sessions` is no substitute for `total`: a group with a total of 40 may list 5
// summaries, so both are carried.
json::Form json_form(json::Tag<ProjectGroup>) {
    return json::record("ProjectGroup",
                        json::required("id", &ProjectGroup::id),
                        json::required("name", &ProjectGroup::name),
                        json::required("folder", &ProjectGroup::folder),
                        json::if_set("nativeName", &ProjectGroup::native_name).positional(),
                        json::if_set("workspaces", &ProjectGroup::workspaces),
                        json::required("editable", &ProjectGroup::editable),
                        json::required("total", &ProjectGroup::total).usize(),
                        json::required("waiting", &ProjectGroup::waiting).usize(),
                        json::required("working", &ProjectGroup::working).usize(),
                        json::required("latest", &ProjectGroup::latest),
                        json::required("sessions", &ProjectGroup::sessions));
}

json::Form json_form(json::Tag<ProjectSuggestion>) {
    return json::record("ProjectSuggestion",
                        json::required("folder", &ProjectSuggestion::folder),
                        json::required("count", &ProjectSuggestion::count).usize());
}

json::Form json_form(json::Tag<ProjectSnapshot>) {
    return json::record("ProjectSnapshot",
                        json::if_set("excluded", &ProjectSnapshot::excluded),
                        json::required("groups", &ProjectSnapshot::groups),
                        json::required("suggestions", &ProjectSnapshot::suggestions),
                        json::required("home", &ProjectSnapshot::home));
}

// `settled` has to be stated although the struct starts it at false, because it decides which list
// `offset` counts in.
json::Form json_form(json::Tag<ProjectPage>) {
    return json::record("ProjectPage",
                        json::required("id", &ProjectPage::id),
                        json::required("offset", &ProjectPage::offset).usize(),
                        json::required("settled", &ProjectPage::settled));
}

// No key is required here, so an empty object stands for the struct's own initial values: empty
// text, no agent, both counts 0 and no page.
json::Form json_form(json::Tag<ProjectQuery>) {
    return json::record("ProjectQuery",
                        json::defaulted("query", &ProjectQuery::query),
                        json::defaulted("agent", &ProjectQuery::agent),
                        json::defaulted("limit", &ProjectQuery::limit).usize(),
                        json::defaulted("recent", &ProjectQuery::recent).usize(),
                        json::defaulted("page", &ProjectQuery::page));
}

// The `action` word selects the variant alternative, and the other keys belong to that
// alternative. For example, {"action":"rename","id":"p1","name":"Site"} gives a `RenameProject`. A
// new kind of edit needs its place both in the `ProjectEdit` variant and in this list.
json::Form json_form(json::Tag<ProjectEdit>) {
    return json::tagged<ProjectEdit>(
        "ProjectEdit",
        "action",
        json::alternative<AddProject>("add",
                                      "Add",
                                      json::required("folder", &AddProject::folder),
                                      json::required("name", &AddProject::name)),
        json::alternative<RenameProject>("rename",
                                         "Rename",
                                         json::required("id", &RenameProject::id),
                                         json::required("name", &RenameProject::name)),
        json::alternative<RemoveProject>("remove",
                                         "Remove",
                                         json::required("id", &RemoveProject::id)));
}

}  // namespace pelko::inline records
