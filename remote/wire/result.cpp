/*
 * Pairs results with the requests they answer, builds link preview results of evened-out length,
 * and lays down the JSON form of every result. The form tags each alternative with a name under
 * "kind", and the pairing check relies on such names agreeing between requests and results. The
 * padding relies on the form too, since it makes up for how the thumbnail flag is spelled in JSON.
 */
#include "remote/wire/result.h"

#include <algorithm>
#include <bit>

#include "base/json/form.h"

namespace pelko::wire {

// Compares only the kind of the two, not their contents: a file_thumb result for one file id also
// matches a FileThumb request for another. A caller that needs the ids to agree has to check them
// itself.
bool answers(const RpcResult& result, const RpcRequest& request) {
    // A preview request has no result type of its own and is answered with a thread page. The
    // names would differ, so this case has to be settled before the general comparison.
    if (std::holds_alternative<request::ThreadPreview>(request)) {
        return std::holds_alternative<result::ThreadPage>(result);
    }
    // The names are compared because positions in the two variants do not line up: SendMessage has
    // index 3 among the requests but 2 among the results. A new method therefore needs matching
    // names in both forms.
    return json::name_of(result) == json::name_of(request);
}

// Rounds the picture's length up to a power of two and fills the gap with spaces, so that pictures
// of many different sizes give the same total. For 5000 characters the step is 8192. An icon gets
// 8193 in all, 3193 of them padding, and a thumbnail gets 8194, 3194 of them padding. With the
// five letters of "false" or the four of "true" added, both come to 8198.
result::LinkPreview padded_link_preview(std::string png_base64, bool thumbnail) {
    // Pictures of up to 4096 characters, an empty one included, share this lowest step. Above it
    // the steps double: a length of exactly 8192 stays at 8192, while 8196 goes up to 16384.
    constexpr size_t smallest_size = 4096;
    // There is always some padding, and one space more where "true" is shorter than "false".
    const size_t padded_size =
        std::max(smallest_size, std::bit_ceil(png_base64.size())) + (thumbnail ? 2 : 1);
    // The subtraction cannot wrap below zero, because the padded size is at least one more than
    // the picture's length. It has to be done before the picture is moved into the result, as its
    // size can't be relied on afterwards.
    std::string padding(padded_size - png_base64.size(), ' ');
    return {.png = std::move(png_base64), .thumbnail = thumbnail, .padding = std::move(padding)};
}

// The using directive brings in the result structs only, so a short name such as Completions means
// the result and not the request of the same name.
json::Form json_form(json::Tag<RpcResult>) {
    using namespace result;
    // Every alternative of RpcResult has an entry here, in the order of the variant, and a new one
    // needs its own. Entries without fields, such as edit_project and run_routine, stand for
    // results that say nothing beyond their kind; success is told by their being sent at all. In
    // file_fetch, the content has two optional places, inlineData for a small file and blob for a
    // larger one, so a reader has to look at which of them is set.
    return json::tagged<RpcResult>(
        "RpcResult",
        "kind",
        json::alternative<Completions>("completions",
                                       "Completions",
                                       json::required("items", &Completions::items)),
        json::alternative<result::ThreadPage>("thread_page",
                                              "ThreadPage",
                                              json::required("page", &result::ThreadPage::page)),
        json::alternative<SendMessage>("send_message",
                                       "SendMessage",
                                       json::required("ok", &SendMessage::ok)),
        json::alternative<result::FollowUp>("follow_up",
                                            "FollowUp",
                                            json::required("ok", &result::FollowUp::ok)),
        json::alternative<StopSession>("stop_session",
                                       "StopSession",
                                       json::required("ok", &StopSession::ok)),
        json::alternative<SetArchived>("set_archived",
                                       "SetArchived",
                                       json::required("undoId", &SetArchived::undo_id)),
        json::alternative<result::ProjectSnapshot>(
            "project_snapshot",
            "ProjectSnapshot",
            json::required("snapshot", &result::ProjectSnapshot::snapshot)),
        json::alternative<EditProject>("edit_project", "EditProject"),
        json::alternative<SearchSessions>(
            "search_sessions",
            "SearchSessions",
            json::required("sessions", &SearchSessions::sessions),
            json::defaulted("membership", &SearchSessions::membership),
            json::if_set("excluded", &SearchSessions::excluded),
            json::if_set("before", &SearchSessions::before),
            json::if_set("hasMore", &SearchSessions::has_more),
            json::if_set("loading", &SearchSessions::loading)),
        json::alternative<StartUpdate>("start_update", "StartUpdate"),
        json::alternative<CancelUpdate>("cancel_update", "CancelUpdate"),
        json::alternative<result::AgentUsage>("agent_usage",
                                              "AgentUsage",
                                              json::required("rows", &result::AgentUsage::rows)),
        json::alternative<MachineInfo>(
            "machine_info",
            "MachineInfo",
            json::if_set("archive", &MachineInfo::archive),
            json::if_set("archiveRevision", &MachineInfo::archive_revision),
            json::required("agents", &MachineInfo::agents),
            json::required("claudeAuth", &MachineInfo::claude_auth),
            json::required("recentFolders", &MachineInfo::recent_folders)),
        json::alternative<NewAgent>("new_agent",
                                    "NewAgent",
                                    json::required("sessionId", &NewAgent::session_id)),
        json::alternative<CreateRoutine>("create_routine",
                                         "CreateRoutine",
                                         json::required("routine", &CreateRoutine::routine)),
        json::alternative<UpdateRoutine>("update_routine", "UpdateRoutine"),
        json::alternative<RunRoutine>("run_routine", "RunRoutine"),
        json::alternative<ListFolders>("list_folders",
                                       "ListFolders",
                                       json::required("listing", &ListFolders::listing)),
        json::alternative<ListRoutines>("list_routines",
                                        "ListRoutines",
                                        json::required("routines", &ListRoutines::routines),
                                        json::required("found", &ListRoutines::found)),
        json::alternative<SetRoutineEnabled>(
            "set_routine_enabled",
            "SetRoutineEnabled",
            json::required("routines", &SetRoutineEnabled::routines)),
        json::alternative<UploadStart>("upload_start",
                                       "UploadStart",
                                       json::required("uploadId", &UploadStart::upload_id)),
        json::alternative<UploadChunk>("upload_chunk",
                                       "UploadChunk",
                                       json::required("received", &UploadChunk::received)),
        json::alternative<UploadFinish>("upload_finish",
                                        "UploadFinish",
                                        json::required("path", &UploadFinish::path)),
        json::alternative<UploadAbort>("upload_abort",
                                       "UploadAbort",
                                       json::required("ok", &UploadAbort::ok)),
        json::alternative<Deck>("deck",
                                "Deck",
                                json::required("machine", &Deck::machine),
                                json::if_set("desktopControl", &Deck::desktop_control),
                                json::required("sessions", &Deck::sessions),
                                json::required("deck", &Deck::deck),
                                json::required("skipped", &Deck::skipped),
                                json::if_set("truncated", &Deck::truncated),
                                json::if_set("truncatedNote", &Deck::truncated_note)),
        json::alternative<PreviewStart>("preview_start",
                                        "PreviewStart",
                                        json::required("session", &PreviewStart::session),
                                        json::required("key", &PreviewStart::key)),
        json::alternative<LinkPreview>("link_preview",
                                       "LinkPreview",
                                       json::if_set("png", &LinkPreview::png),
                                       json::required("thumbnail", &LinkPreview::thumbnail),
                                       json::if_set("padding", &LinkPreview::padding)),
        json::alternative<FileThumb>("file_thumb",
                                     "FileThumb",
                                     json::required("fileId", &FileThumb::file_id),
                                     json::required("version", &FileThumb::version),
                                     json::required("mime", &FileThumb::mime),
                                     json::required("data", &FileThumb::data),
                                     json::if_set("width", &FileThumb::width),
                                     json::if_set("height", &FileThumb::height),
                                     json::if_set("changed", &FileThumb::changed)),
        json::alternative<FileFetch>("file_fetch",
                                     "FileFetch",
                                     json::required("fileId", &FileFetch::file_id),
                                     json::required("name", &FileFetch::name),
                                     json::required("mime", &FileFetch::mime),
                                     json::required("version", &FileFetch::version),
                                     json::required("plainSize", &FileFetch::plain_size),
                                     json::if_set("inlineData", &FileFetch::inline_data),
                                     json::if_set("blob", &FileFetch::blob),
                                     json::if_set("changed", &FileFetch::changed)));
}

}  // namespace pelko::wire
