/*
 * Answers the phone requests that can be served at once. dispatch_phone_request picks the serve
 * overload for the request's type; each calls into the core, passes a failure on through TRY and
 * wraps the outcome in the matching result. Replies that may grow large are cut to a size budget
 * first. Kinds that belong to the asynchronous pipeline are refused here, and update requests go
 * through change_update.
 */
#include "remote/bridge/quick_requests.h"

#include <algorithm>

#include "base/json/codec.h"
#include "base/text.h"
#include "core/chats/archive.h"
#include "core/chats/chat_list.h"
#include "core/chats/chat_media.h"
#include "core/chats/completions.h"
#include "core/chats/new_chat.h"
#include "core/chats/project_views.h"
#include "core/chats/runtime.h"
#include "core/chats/thread_view.h"
#include "core/projects/folder_listing.h"
#include "core/replies/follow_ups.h"
#include "core/replies/send.h"
#include "core/replies/stop.h"
#include "core/routines/edits.h"
#include "core/routines/found.h"
#include "core/state/snapshot.h"
#include "remote/bridge/deck_budget.h"
#include "remote/bridge/machine_reports.h"
#include "remote/bridge/phone_replies.h"

namespace pelko::bridge {
namespace {

namespace request = wire::request;
namespace result = wire::result;
using Served = Result<wire::RpcResult>;

constexpr std::uint64_t default_thread_items = 40, most_thread_items = 80;
constexpr std::uint64_t default_search_chats = 20, most_search_chats = 100;
constexpr std::uint64_t most_project_chats = 100;

constexpr const char* pipeline_refusal = "Preview and file reads must run on the async pipeline.";

std::uint64_t clamped(std::optional<std::uint64_t> asked, std::uint64_t fallback,
                      std::uint64_t most) {
    // For a thread page, nothing asked gives 40 items, 0 gives 1 and 500 gives 80.
    return std::clamp<std::uint64_t>(asked.value_or(fallback), 1, most);
}

std::optional<std::string> trimmed(const std::optional<std::string>& text) {
    // An absent text stays absent, while a blank one becomes an empty string.
    if (!text) return std::nullopt;
    return std::string(text::trim(*text));
}

Served serve(const Requester& requester, const request::Completions& asked) {
    return result::Completions{
        chats::session_completions(requester.bridge.core, asked.session_id, asked.token)};
}

/// The items come with their files, so that the phone can fetch them. A phone that holds the newest
/// page is sent only what changed, once the page fits.
Served serve(const Requester& requester, const request::ThreadPage& asked) {
    Core& core = requester.bridge.core;
    // A version is of use for the newest page alone; a request for older items gets its page in
    // full.
    const bool synced = !asked.before && asked.if_version;
    const std::uint64_t limit = clamped(asked.limit, default_thread_items, most_thread_items);
    // Takes the number of items as an argument, so that the fitting can build the page with a
    // count of its own choosing.
    const auto build = [&](std::uint64_t items) {
        return chats::session_media_items(core, asked.session_id, asked.before, items);
    };
    auto page =
        TRY(fit_thread_page(build, limit, synced ? synced_page_budget_bytes : reply_budget_bytes));
    if (synced) {
        // The view is told apart by device, chat and limit. The limit is the clamped one, so
        // requests for 80 and for 500 items share a view.
        const chats::ThreadView view{
            .requester = requester.device_id, .chat_id = asked.session_id, .limit = limit};
        page = core.chats->thread_versions.thread_sync_snapshot(view, std::move(page),
                                                                *asked.if_version);
    }
    return result::ThreadPage{std::move(page)};
}

Served serve(const Requester& requester, const request::SendMessage& asked) {
    // On failure TRY returns the core's error from here. The empty result below therefore means
    // that the message was accepted.
    TRY(replies::core_send_message(requester.bridge.core, asked.session_id, asked.text,
                                   asked.mode.value_or(SendMode::NextStep)));
    return result::SendMessage{};
}

Served serve(const Requester& requester, const request::FollowUp& asked) {
    TRY(replies::core_follow_up(requester.bridge.core, asked.session_id, asked.action));
    return result::FollowUp{};
}

Served serve(const Requester& requester, const request::StopSession& asked) {
    TRY(replies::core_stop_session(requester.bridge.core, asked.session_id));
    return result::StopSession{};
}

Served serve(const Requester& requester, const request::SetArchived& asked) {
    return result::SetArchived{
        TRY(chats::core_set_archived(requester.bridge.core, asked.session_id, asked.archived,
                                     asked.expected_card, asked.undo_id))};
}

Served serve(const Requester& requester, const request::ProjectSnapshot& asked) {
    ProjectQuery query = asked.request;
    // Has no lower bound, unlike the limits that go through clamped: 500 becomes 100 and 0 stays
    // 0.
    query.limit = std::min(query.limit, most_project_chats);
    auto snapshot = chats::core_project_snapshot(requester.bridge.core, query);
    // Works on the snapshot in place, so it must come before the move; if it fails, the phone gets
    // the error and no snapshot.
    TRY(fit_project_snapshot(snapshot, query.page.has_value()));
    return result::ProjectSnapshot{std::move(snapshot)};
}

Served serve(const Requester& requester, const request::EditProject& asked) {
    TRY(chats::core_edit_project(requester.bridge.core, asked.edit));
    return result::EditProject{};
}

// Runs the search once for one limit. The serve below may call it repeatedly, each time from the
// same starting cursor.
result::SearchSessions search_page(Core& core, const request::SearchSessions& asked,
                                   std::uint64_t limit) {
    const chats::ChatListRequest list{
        .query = asked.query, .agent = asked.agent, .archive = asked.archive};
    auto page = chats::chat_list_page(core, list, limit, asked.before);
    return {.sessions = std::move(page.sessions),
            .membership = std::move(page.membership),
            .excluded = std::move(page.excluded),
            .before = std::move(page.before),
            .has_more = page.has_more,
            .loading = page.loading};
}

/// Asks again for one chat fewer, so that the cursor points past the last chat that is sent.
Served serve(const Requester& requester, const request::SearchSessions& asked) {
    auto found = search_page(requester.bridge.core, asked,
                             clamped(asked.limit, default_search_chats, most_search_chats));
    // Measures the result wrapped as RpcResult, the form in which it is returned, and not the bare
    // chats.
    while (json::text_size(wire::RpcResult{found}) > reply_budget_bytes) {
        // Ends the shrinking: one chat cannot be cut further, and with none the subtraction below
        // would wrap round to a huge limit.
        if (found.sessions.size() <= 1) return fail("This chat summary is too large to send.");
        // Counts down from what was found and not from the limit. If 20 were allowed but 7 found,
        // the next try asks for 6; asking for 19 would bring the same 7 again.
        found = search_page(requester.bridge.core, asked, found.sessions.size() - 1);
        // At least one chat that was found has been left out, whatever the smaller search reports.
        found.has_more = true;
    }
    return found;
}

/// What a phone that knows no model of its own modes, nor the efforts beyond the highest, can show.
void keep_older_model_choices(std::vector<DetectedAgent>& agents) {
    const auto newer = [](Effort effort) {
        return effort == Effort::Ultra || effort == Effort::Persistent;
    };
    for (DetectedAgent& agent : agents) {
        if (!agent.options) continue;
        auto& models = agent.options->models;
        // A model with permissions of its own goes as a whole, since such a phone could not offer
        // its modes.
        std::erase_if(models,
                      [](const ModelChoice& model) { return model.permissions.has_value(); });
        for (ModelChoice& model : models) {
            std::erase_if(model.efforts,
                          [&](const EffortChoice& choice) { return newer(choice.effort); });
            // A default must not name an effort that was just taken off the list.
            if (model.default_effort && newer(*model.default_effort)) model.default_effort.reset();
        }
    }
}

Served serve(const Requester& requester, const request::MachineInfo& asked) {
    // Asks for the quick depth, as the phone waits for this reply.
    auto info = collect_machine_info(requester.bridge.core, requester.machine.id, Depth::Quick);
    // A phone has to say that it understands the newer choices; otherwise they are taken out of
    // the reply.
    if (!asked.versioned_models) keep_older_model_choices(info.agents);
    return result::MachineInfo{.archive = true,
                               .archive_revision = info.archive_revision,
                               .agents = std::move(info.agents),
                               .claude_auth = std::move(info.claude_auth),
                               .recent_folders = std::move(info.recent_folders)};
}

Served serve(const Requester& requester, const request::NewAgent& asked) {
    // Model and permission lose the spaces around them, while the folder and prompt are handed
    // over as they came.
    const chats::NewChat chat{
        .agent = asked.agent,
        .folder = asked.folder,
        .prompt = asked.prompt,
        .choice = {trimmed(asked.model), asked.effort, trimmed(asked.permission)}};
    return result::NewAgent{TRY(chats::core_new_agent(requester.bridge.core, chat))};
}

Served serve(const Requester& requester, const request::ListFolders& asked) {
    // A missing path and an empty one both leave this unset, and list_folders then decides from
    // the home folder it is given. The view points into the request, which outlives the call.
    std::optional<std::string_view> folder;
    if (asked.path && !asked.path->empty()) folder = *asked.path;
    auto listing = TRY(projects::list_folders(requester.bridge.core.config.user_home, folder));
    fit_folder_listing(listing);
    return result::ListFolders{std::move(listing)};
}

/// A phone names a routine's folder as the user typed it, with "~" for the home folder.
Result<std::string> check_routine_folder(const Path& home, std::string_view typed) {
    const auto folder = text::trim(typed);
    // A routine may go without a folder, so an empty name passes with no look at the disk.
    if (folder.empty()) return std::string();
    Path path{std::string(folder)};
    // "~" becomes the home folder and "~/work" the folder work inside it. Anything else, such as
    // "~ana/work", is taken as a plain path.
    if (folder == "~") {
        path = home;
    } else if (const auto below = text::strip_prefix(folder, "~/")) {
        path = home / std::string(*below);
    }
    // The disk may be slow, so the look at it runs through run_blocking and does not hold up the
    // other tasks.
    const auto status = run_blocking([&] { return files::status(path); });
    if (!status) return fail("That folder does not exist on this computer.");
    if (status->kind != files::Kind::Folder) return fail("That path is not a folder.");
    // Gives back the expanded path, so the routine is stored with the folder itself and not with
    // "~".
    return text::lossy_utf8(path.native());
}

/// A prompt that was cut to fit on the phone must not replace or run for the whole one.
Result<void> check_routine_prompt(Core& core, const Routine& expected) {
    // The marker at the end only raises the suspicion, as a whole prompt may end the same way. The
    // comparison with the stored prompt settles it.
    if (!expected.prompt.ends_with(continuation_marker)) return {};
    const auto routines = routines::routines_list(core);
    const bool differs = std::ranges::any_of(routines, [&](const Routine& stored) {
        // An id that is not stored counts as no difference; the call that follows the check has to
        // deal with it.
        return stored.id == expected.id && stored.prompt != expected.prompt;
    });
    if (differs) {
        return fail(
            "The full prompt didn’t fit on your phone. Open this routine on your computer.");
    }
    return {};
}

Served serve(const Requester& requester, const request::CreateRoutine& asked) {
    Core& core = requester.bridge.core;
    // Copied because the request is const and the folder is replaced by its checked form.
    auto input = asked.input;
    input.folder = TRY(check_routine_folder(core.config.user_home, input.folder));
    return result::CreateRoutine{TRY(routines::core_create_routine(core, input))};
}

Served serve(const Requester& requester, const request::UpdateRoutine& asked) {
    Core& core = requester.bridge.core;
    // Comes first, so that an edit based on a shortened prompt is turned down before anything is
    // written.
    TRY(check_routine_prompt(core, asked.expected));
    auto input = asked.input;
    input.folder = TRY(check_routine_folder(core.config.user_home, input.folder));
    // The routine as the phone last saw it goes along with the new input, so the core has both to
    // compare.
    TRY(routines::core_update_routine(core, asked.expected.id, input, asked.expected));
    return result::UpdateRoutine{};
}

Served serve(const Requester& requester, const request::RunRoutine& asked) {
    Core& core = requester.bridge.core;
    // Running needs the same check as editing, since the phone's copy of the routine is handed on
    // here too.
    TRY(check_routine_prompt(core, asked.expected));
    TRY(routines::core_run_routine(core, asked.expected.id, asked.expected));
    return result::RunRoutine{};
}

Served serve(const Requester& requester, const request::SetRoutineEnabled& asked) {
    return result::SetRoutineEnabled{
        routines::routines_set_enabled(requester.bridge.core, asked.id, asked.enabled)};
}

Served serve(const Requester& requester, const request::ListRoutines&) {
    Core& core = requester.bridge.core;
    result::ListRoutines listed{.routines = routines::routines_list(core),
                                .found = routines::core_found_routines(core)};
    // Both lists go in one reply, so they are shortened together and in place.
    shorten_routine_list(listed.routines, listed.found);
    return listed;
}

Served serve(const Requester& requester, const request::UploadStart& asked) {
    // The device id comes from the requester and not from the request body, here and in the three
    // calls below, so a phone cannot name another device in its request.
    return requester.bridge.uploads.start(requester.device_id, asked);
}

Served serve(const Requester& requester, const request::UploadChunk& piece) {
    return requester.bridge.uploads.add_piece(requester.device_id, piece);
}

Served serve(const Requester& requester, const request::UploadFinish& asked) {
    return requester.bridge.uploads.finish(requester.device_id, asked);
}

Served serve(const Requester& requester, const request::UploadAbort& asked) {
    return requester.bridge.uploads.abort(requester.device_id, asked);
}

Served serve(const Requester& requester, const request::Deck&) {
    // Kept in a local, so that the state is still there while the deck is built from it.
    const SharedSnapshot snapshot = current_snapshot(requester.bridge.core);
    auto [deck, note] = build_phone_deck(deck_of(snapshot->state, requester.machine));
    return result::Deck{.machine = std::move(deck.machine),
                        .sessions = std::move(deck.sessions),
                        .deck = std::move(deck.deck),
                        .skipped = std::move(deck.skipped),
                        .truncated = note.has_value(),
                        .truncated_note = note};
}

Served serve(const Requester& requester, const request::StartUpdate& asked) {
    // The last argument picks the direction: true asks for the update to start, and false, in the
    // request below, takes that back.
    TRY(change_update(requester.bridge.host_update, asked.version, true));
    return result::StartUpdate{};
}

Served serve(const Requester& requester, const request::CancelUpdate& asked) {
    TRY(change_update(requester.bridge.host_update, asked.version, false));
    return result::CancelUpdate{};
}

/// These are answered beside the session, where they may take their time.
template <class Body>
concept PipelineRequest =
    (std::same_as<Body, request::ThreadPreview> || std::same_as<Body, request::AgentUsage> ||
     std::same_as<Body, request::LinkPreview> || std::same_as<Body, request::PreviewStart> ||
     std::same_as<Body, request::FileThumb> || std::same_as<Body, request::FileFetch> ||
     std::same_as<Body, request::FileFetchCancel>);

// std::visit needs a serve for every type of request, so these kinds have one too. Reaching it
// means that the caller did not send the request down the pipeline.
Served serve(const Requester&, const PipelineRequest auto&) {
    return fail(pipeline_refusal);
}

/// Named here, so that a method without a way of its own does not build.
Served serve(const Requester&, const request::Unsupported&) {
    return fail(unsupported_refusal);
}

}  // namespace

// Moves the announced update between its phases on a phone's word. Starting takes Ready or Failed
// to Waiting, and cancelling takes Waiting back to Ready. Any other combination changes nothing
// and becomes an error, such as a second start while already Waiting, or a cancel once the update
// has moved on.
Result<void> change_update(HostUpdateWatch& watch, const std::string& version, bool start) {
    using namespace wire::phase;
    // The version must match as well as the phase, so a request for an update that has since been
    // replaced has no effect on the new one. The type_identity argument lets the caller name the
    // phase without spelling out the lambda's template call.
    const auto is = [&]<class Phase>(const wire::UpdatePhase& phase, std::type_identity<Phase>) {
        const auto* current = std::get_if<Phase>(&phase);
        return current && current->version == version;
    };
    // Test and change happen inside one update call, so the phase that was tested is the one that
    // is replaced.
    const bool changed = watch.update([&](HostUpdateWatch::Value& value) {
        // No update is on offer, which ends in the same error as a wrong version.
        if (!value) return;
        wire::UpdatePhase& phase = value->phase;
        if (start &&
            (is(phase, std::type_identity<Ready>{}) || is(phase, std::type_identity<Failed>{}))) {
            phase = Waiting{version};
        } else if (!start && is(phase, std::type_identity<Waiting>{})) {
            phase = Ready{version};
        }
    });
    if (!changed) return fail("This update is no longer available. Check Settings.");
    return {};
}

Served dispatch_phone_request(const Requester& requester, const wire::RpcRequest& request) {
    // The overload is chosen for each type when this is compiled, so a new kind of request needs a
    // serve above before the code builds.
    return std::visit([&](const auto& body) { return serve(requester, body); }, request);
}

}  // namespace pelko::bridge
