#pragma once

#include <fmt/format.h>

#include "core/records/app_state.h"

namespace pelko::bench {

inline Card sample_card(int number, int session_count) {
    return {
        .id = fmt::format("c-1735689600000-{}", number),
        .kind = CardKind::Finished,
        .session_id = fmt::format("0b8e7a52-6d0c-4c1f-9a57-{:012}", number % session_count),
        .agent = AgentKind::Claude,
        .session_title = "Make the import survive a dropped connection",
        .project = "ledger",
        .created_at = "2025-01-01T00:00:00.000Z",
        .title = "The import now resumes where it stopped",
        .body =
            "I moved the cursor into the \"imports\" table, so that a retry goes on from the "
            "last stored row.\n\nAll 214 tests pass. The migration is reversible, but it "
            "locks the table for about a minute — shall I run it on staging now?",
        .options = {{{.id = "now", .label = "Run it now", .send = "Run it.", .suggested = true},
                     {.id = "later", .label = "Tonight", .send = "Run it tonight."}}},
        .stats = {{{.value = "6", .label = "files"}}},
        .primary = {.label = "Go ahead", .send = "Yes, run the migration on staging."},
        .secondary = {{{.id = "done", .label = "Done"}}},
        .allow_note = true,
        .chips = {{{.id = "1", .kind = ChipKind::File, .label = "job.py", .title = "src/job.py"}}},
        .summary = {{.points = {"The cursor is stored with each batch", "Retries skip stored rows"},
                     .needs = "A decision on the migration"}},
        .level = CardLevel::NeedsYou,
        .machine = {{.id = "5f1d3c0a9b7e4d26", .name = "Studio"}},
    };
}

inline Session sample_session(int number) {
    return {
        .id = fmt::format("0b8e7a52-6d0c-4c1f-9a57-{:012}", number),
        .project = "ledger",
        .project_root = "/home/ada/code/ledger",
        .cwd = "/home/ada/code/ledger",
        .branch = "resume-imports",
        .state = SessionState::Finished,
        .since = "2025-01-01T00:00:00.000Z",
        .can_reply = true,
        .title = "Make the import survive a dropped connection",
        .last_active = "2025-01-01T00:00:00.000Z",
        .machine = {{.id = "5f1d3c0a9b7e4d26", .name = "Studio"}},
        .task_progress = {{.done = 3, .total = 5}},
    };
}

inline AppState busy_state(int card_count, int session_count) {
    AppState state;
    for (int number = 0; number < card_count; ++number) {
        state.deck.push_back(sample_card(number, session_count));
    }
    for (int number = 0; number < session_count; ++number) {
        state.sessions.push_back(sample_session(number));
    }
    return state;
}

}  // namespace pelko::bench
