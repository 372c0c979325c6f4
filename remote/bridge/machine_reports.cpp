/*
 * Gathers what a phone is told of this computer: its agents, Claude accounts and recent folders in
 * one report, its routines in the other. Each collector asks the core for the current state and
 * keeps none of its own. The routine report is also shortened so that it fits a reply.
 */
#include "remote/bridge/machine_reports.h"

#include "core/agents/claude/accounts.h"
#include "core/agents/claude/sign_in.h"
#include "core/chats/project_views.h"
#include "core/replies/remote_cards.h"
#include "core/routines/edits.h"
#include "core/routines/found.h"
#include "core/setup/detection.h"
#include "remote/bridge/phone_replies.h"

namespace pelko::bridge {
namespace {

// A quick report takes the account snapshot, rechecked only if stale. Otherwise the full view is
// built, and a missing Claude binary is passed on as false instead of failing the report.
ClaudeAuth claude_auth(Core& core, Depth depth) {
    auto view = depth == Depth::Quick ? claude::claude_auth_snapshot(core, claude::Recheck::IfStale)
                                      : claude::claude_accounts_view(
                                            core, claude::require_claude_binary(core).has_value());
    // It signs in this computer, so it is for this computer's window alone.
    view.sign_in_url.reset();
    return view;
}

}  // namespace

wire::payload::MachineInfo collect_machine_info(Core& core, std::string machine_id, Depth depth) {
    return {.archive = true,
            .archive_revision = replies::core_archive_revision(core),
            .machine_id = std::move(machine_id),
            .agents = setup::detect_agent_statuses(core),
            .claude_auth = claude_auth(core, depth),
            .recent_folders = chats::core_recent_folders(core)};
}

wire::payload::Routines collect_routines(Core& core, std::string machine_id) {
    wire::payload::Routines report{.machine_id = std::move(machine_id),
                                   .routines = routines::routines_list(core),
                                   .found = routines::core_found_routines(core)};
    // Edits both lists of the report in place, so it has to run after they are filled.
    auto [shortened, note] = shorten_routine_list(report.routines, report.found);
    report.truncated = shortened;
    report.truncated_note = std::move(note);
    return report;
}

}  // namespace pelko::bridge
