/*
 * Fills the tables of function pointers through which the sessions, readings, Codex and state code
 * call functions of modules that they do not name themselves. Most slots point straight at one
 * module's function; two go through small functions here that gather from several modules. The
 * result holds only the addresses of the four tables.
 */
#include "core/service/upcalls.h"

#include "core/agents/antigravity/cli/lifetime.h"
#include "core/agents/antigravity/editor/chats.h"
#include "core/agents/antigravity/editor/helper_runner.h"
#include "core/agents/claude/accounts.h"
#include "core/agents/claude/helper_runner.h"
#include "core/agents/claude/own_processes.h"
#include "core/agents/codex/helper_runner.h"
#include "core/agents/codex/hook_notes.h"
#include "core/agents/codex/question_book.h"
#include "core/agents/codex/threads.h"
#include "core/agents/codex/upcalls.h"
#include "core/chats/links.h"
#include "core/chats/thread_view.h"
#include "core/readings/upcalls.h"
#include "core/replies/answers.h"
#include "core/replies/follow_ups.h"
#include "core/replies/send.h"
#include "core/routines/discovery.h"
#include "core/routines/runs.h"
#include "core/sessions/hook_chats.h"
#include "core/sessions/upcalls.h"
#include "core/state/upcalls.h"

namespace pelko::service {
namespace {

// Folds three counts into one number: 4, 2 and 1 give 7, and a step in any of them gives 8. This
// works only while no count goes down, since a rise in one would hide an equal fall in another.
std::uint64_t words_changes(const CoreState& state) {
    return sessions::words_changes(state) + codex::prompts_given_changes(state) +
           claude::prompts_given_changes(state);
}

// Both agents write into the same `saved`, Codex first, so neither may clear what the other puts
// there.
void save_prompts_given(const CoreState& state, Persisted& saved) {
    codex::save_prompts_given(state, saved);
    claude::save_prompts_given(state, saved);
}

}  // namespace

UpcallTable connect_upcalls() {
    // The variable shares its name with the namespace, yet `codex::` below still means the
    // namespace, as lookup before `::` passes over variables. The same goes for `readings` and
    // `sessions`.
    static constexpr codex::Upcalls codex{.chat_thread_refresh = chats::chat_thread_refresh,
                                          .card_reply_on_its_way = replies::card_reply_on_its_way};
    // Designated initializers must keep the order in which the struct declares its members. One
    // left out still compiles and takes its default, so a new slot has to be added here by hand.
    static constexpr StateUpcalls state{.save_codex_questions = codex::save_codex_questions,
                                        .save_hook_texts = sessions::save_hook_texts,
                                        .words_changes = words_changes,
                                        .save_card_replies = replies::save_card_replies,
                                        .save_unsent_notes = claude::save_unsent_notes,
                                        .save_bridge_replies = antigravity::save_bridge_replies,
                                        .save_cli_prompts = antigravity::save_cli_prompts,
                                        .save_prompts_given = save_prompts_given,
                                        .chat_follow_ups_view = replies::chat_follow_ups_view,
                                        .chat_app_name = chats::chat_app_name};
    // The runners are matched by position, not by name: in each pair the readiness function comes
    // before the one that asks.
    static constexpr readings::Upcalls readings{
        .runners = {{claude::helper_readiness, claude::ask_helper},
                    {codex::helper_readiness, codex::ask_helper},
                    {antigravity::helper_readiness, antigravity::ask_helper}},
        .refresh_claude_sign_ins = claude::refresh_stale_sign_ins,
        .expire_claude_usage_marks = claude::expire_claude_usage_marks,
        .claude_out_of_usage_subject = claude::out_of_usage_subject,
    };

    static constexpr sessions::Upcalls sessions{
        .finish_routine_run = routines::finish_routine_run,
        .settle_routine_run = routines::settle_routine_run,
        .check_found_run = routines::check_found_run,
        .take_next_step_words = codex::take_next_step_words,
        .settle_held_words_of_chat = replies::settle_held_words_of_chat,
    };

    // The four tables are static because only their addresses leave this function; as plain locals
    // they would be gone once it returned.
    UpcallTable table;
    table.sessions = &sessions;
    table.readings = &readings;
    table.codex = &codex;
    table.state = &state;
    return table;
}

}  // namespace pelko::service
