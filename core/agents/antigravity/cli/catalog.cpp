/*
 * Keeps the tool's models and session options in the core state, and lists the models again in a
 * background task. refresh_agy_cli_models() starts a listing when one is due; refresh() runs the
 * command without the lock and takes it to store the result. While a listing is under way
 * next_refresh is unset, which keeps a second from starting, and requested_at tells whose result
 * may be stored.
 */
#include "core/agents/antigravity/cli/catalog.h"

#include "core/agents/antigravity/cli/models.h"
#include "core/agents/antigravity/runtime.h"
#include "core/agents/antigravity/state.h"

namespace pelko::antigravity {
namespace {

constexpr Duration listing_timeout = 6s;
constexpr Duration shortest_interval = 10s;
constexpr Duration longest_retry = 30s;

void refresh(Core& core, const AgyTool& tool, Instant requested_at) {
    auto models = read_agy_cli_models(tool);
    auto state = core.lock();
    auto& catalog = state->antigravity->cli.catalog;
    // While the command ran, the catalog may have been forgotten or begun anew for another
    // program; the late result is then dropped.
    if (!catalog || catalog->requested_at != requested_at) return;

    const Duration interval = std::max(core.config.model_catalog_max_age, shortest_interval);
    // With a maximum age of 5 min, a success is good for 5 min and a failure is retried after 30
    // s. With 2 s, both wait the shortest interval, 10 s.
    catalog->next_refresh = steady_now() + (models ? interval : std::min(interval, longest_retry));
    // After a failure the models read earlier stay.
    if (!models || *models == catalog->models) return;
    catalog->models = *std::move(models);
    signal_machine_info_changed(core);
}

}  // namespace

std::optional<std::vector<ModelChoice>> read_agy_cli_models(const AgyTool& tool) {
    const auto listing = tool.run({"models"}, listing_timeout);
    if (!listing || !listing->status.succeeded()) return std::nullopt;
    return parse_agy_cli_models(listing->output);
}

void refresh_agy_cli_models(Core& core, CoreState& state, const AgyTool& tool) {
    CliState& cli = state.antigravity->cli;
    const Instant now = steady_now();
    if (!cli.catalog || cli.catalog->program != tool.program) {
        // These options came from another program. Without a catalog there is no program to
        // compare with, so they stay.
        if (cli.catalog) cli.options.reset();
        // Due at once, so that the check below lets the first listing start.
        cli.catalog = {.program = tool.program, .next_refresh = now};
    }
    if (!cli.catalog->next_refresh || *cli.catalog->next_refresh > now) return;
    cli.catalog->requested_at = now;
    cli.catalog->next_refresh.reset();
    core.tasks.spawn("agy models", [&core, tool, now] { refresh(core, tool, now); });
}

std::vector<ModelChoice> known_cli_models(const CoreState& state) {
    const auto& catalog = state.antigravity->cli.catalog;
    return catalog ? catalog->models : std::vector<ModelChoice>();
}

void store_session_options(Core& core, CoreState& state, AgentOptions options) {
    auto& known = state.antigravity->cli.options;
    if (known == options) return;
    known = std::move(options);
    signal_machine_info_changed(core);
}

void forget_unusable_tool(CoreState& state, AgyProbeStatus status) {
    if (status == AgyProbeStatus::Ready || status == AgyProbeStatus::Unknown) return;
    state.antigravity->cli.catalog.reset();
    state.antigravity->cli.options.reset();
}

AgyProbeStatus recheck_agy_cli(Core& core) {
    core.antigravity->probe.mark_stale();
    const auto status = probe_agy_cli(core);
    auto state = core.lock();
    forget_unusable_tool(state, status);
    // A ready tool keeps the options that its last session offered; only its models are asked
    // again.
    auto& catalog = state->antigravity->cli.catalog;
    // An unset next_refresh means that a listing is running; setting it would let a second one
    // start beside it.
    if (status == AgyProbeStatus::Ready && catalog && catalog->next_refresh)
        catalog->next_refresh = steady_now();
    return status;
}

}  // namespace pelko::antigravity
