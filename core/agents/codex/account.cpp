#include "core/agents/codex/account.h"

#include "core/agent_files/codex/hook_installation.h"
#include "core/agents/codex/model_catalog.h"
#include "core/agents/codex/program.h"
#include "core/agents/codex/rate_limits.h"
#include "core/agents/programs.h"
#include "core/agents/runtime.h"
#include "core/state/search_path.h"

namespace pelko::codex {

namespace {

constexpr auto rate_limits_timeout = 6s;
constexpr auto model_list_timeout = 8s;
constexpr auto sign_in_timeout = 6s;
/// A user who has just signed in, in a terminal, finds it known when they come back.
constexpr auto sign_in_max_age = 20s;
constexpr auto unanswered_sign_in_max_age = 3s;

/// Asks each copy of Codex, the newest first, until one names a model.
std::optional<agents::CodexListing> list_models(Core& core) {
    const auto search_path = agent_child_path(core);
    auto programs = run_blocking([&] { return codex_binary_candidates(core.config, search_path); });
    agents::probe_agent_version(programs, search_path);
    for (const Path& program : programs) {
        if (core.closing) break;
        const auto result =
            codex_app_server_oneshot(app_server_command(core.config, program, search_path),
                                     "model/list", model_list_timeout);
        if (auto catalog = result.and_then(read_codex_model_catalog)) {
            return agents::CodexListing{program, std::move(*catalog)};
        }
    }
    return std::nullopt;
}

void refresh_codex_models(Core& core) {
    auto& options = core.agents->options;
    if (!options.store_codex_catalog(list_models(core))) return;
    run_blocking([&] { options.save(); });
    signal_machine_info_changed(core);
}

}  // namespace

std::vector<AgentUsage> read_codex_rate_limits(Core& core) {
    const auto search_path = agent_child_path(core);
    // A connected Codex stays in the usage view when nothing can be read of it, saying so.
    const std::vector unread{unread_usage_row()};
    const auto program = run_blocking([&] { return find_codex_binary(core, search_path); });
    if (!program) return unread;
    auto command = app_server_command(core.config, *program, search_path);
    command.environment["CODEX_HOME"] = core.config.codex_home;
    std::vector rows = unread;
    codex_app_server_session(command, rate_limits_timeout, [&](const AskCodex& ask) {
        if (const auto limits = ask("account/rateLimits/read")) {
            rows = codex_usage_rows(*limits, wall_now());
            return;
        }
        const auto account = ask("account/read");
        note_codex_account(core, account);
        // Codex refuses to read the limits of no account, as of one it cannot reach.
        if (auto signed_out = signed_out_usage_row(account)) rows = {*std::move(signed_out)};
    });
    return rows;
}

std::optional<bool> codex_signed_in(Core& core) {
    return core.agents->codex_sign_in.signed_in();
}

void note_codex_account(Core& core, const std::optional<json::Value>& account) {
    if (core.agents->codex_sign_in.note(codex_sign_in_of(account), steady_now()))
        signal_machine_info_changed(core);
}

void check_codex_sign_in_if_due(Core& core) {
    if (core.closing || !core.agents->codex_sign_in.begin_check(steady_now(), sign_in_max_age,
                                                                unanswered_sign_in_max_age))
        return;
    core.tasks.spawn("codex sign-in", [&core] {
        const auto search_path = agent_child_path(core);
        const auto program = run_blocking([&] { return find_codex_binary(core, search_path); });
        std::optional<json::Value> account;
        if (program) {
            // Asked as a chat's server is, which makes Codex's folder where it is missing.
            const auto command = app_server_command(core.config, *program, search_path);
            codex_app_server_session(command, sign_in_timeout,
                                     [&](const AskCodex& ask) { account = ask("account/read"); });
        }
        if (account) return note_codex_account(core, account);
        // A first run in a new home can miss the time, and one beside another may fail.
        core.agents->codex_sign_in.note_unanswered(steady_now());
    });
}

void refresh_codex_models_if_stale(Core& core, agents::Refresh when) {
    const auto& config = core.config;
    if (core.closing) return;
    const bool is_in_use = config.agents ? config.serves(AgentKind::Codex)
                                         : codex_files::codex_hooks_connected(config.codex_home);
    if (is_in_use && core.agents->options.begin_codex_refresh(when, config.model_catalog_max_age)) {
        core.tasks.spawn("codex models", [&core] { refresh_codex_models(core); });
    }
}

}  // namespace pelko::codex
