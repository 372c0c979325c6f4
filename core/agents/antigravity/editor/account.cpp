/*
 * Asks the connected editor, over its bridge, for models, quota and single answers. Model
 * refreshes run as a background task that stores, saves and announces the catalog, while quota and
 * answers make the caller wait against a deadline. Failures come back as values: no catalog, a
 * record that says the quota is unavailable, or a ModelRefusal.
 */
#include "core/agents/antigravity/editor/account.h"

#include "base/log.h"
#include "base/text.h"
#include "core/agents/antigravity/editor/bridge.h"
#include "core/agents/antigravity/editor/model_config.h"
#include "core/agents/antigravity/editor/quota.h"
#include "core/agents/antigravity/state.h"
#include "core/agents/runtime.h"

namespace pelko::antigravity {
namespace {

/// Without a limit, a reply that never comes would block every later refresh.
constexpr Duration catalog_wait = 30s;
constexpr Duration quota_summary_wait = 2500ms;
constexpr Duration quota_wait = 4s;

std::optional<Channel<std::string>> current_bridge(Core& core) {
    return core.lock()->antigravity->editor.bridge;
}

/// A bridge that takes over leaves what the one before it was asked waiting; once that wait is
/// over without a catalog, the newer one is asked in its turn.
std::optional<agents::AgyModelCatalog> ask_for_catalog(Core& core) {
    for (auto asked = current_bridge(core); asked;) {
        auto catalog = antigravity_model_config(
            antigravity_bridge_call(core, request::model_config(), steady_now() + catalog_wait));
        auto current = current_bridge(core);
        // An unchanged bridge has had its chance, so its empty result is final. If the bridge is
        // gone, current is empty and the loop ends at its own test.
        if (catalog || current == asked) return catalog;
        asked = std::move(current);
    }
    return std::nullopt;
}

void refresh_models(Core& core) {
    auto& options = core.agents->options;
    // An empty result is handed over too; the file and the signal follow only if the store returns
    // true.
    if (!options.store_agy_catalog(ask_for_catalog(core))) return;
    run_blocking([&] { options.save(); });
    signal_machine_info_changed(core);
}

}  // namespace

void refresh_agy_models_if_stale(Core& core, agents::Refresh when) {
    if (core.closing || !antigravity_bridge_connected(core.lock())) return;
    // Comes last of the checks, because a refresh that has begun needs refresh_models to follow
    // it.
    if (!core.agents->options.begin_agy_refresh(when, core.config.model_catalog_max_age)) return;
    core.tasks.spawn("antigravity models", [&core] { refresh_models(core); });
}

std::vector<AgentUsage> antigravity_quota(Core& core) {
    const Instant start = steady_now();
    const Timestamp now = wall_now();
    auto records = read_quota_summary(
        antigravity_bridge_call(core, request::quota_summary(), start + quota_summary_wait), now);
    // Both deadlines count from start, so the fallback gets what is left: after a summary that
    // took the whole 2.5 s it has 1.5 s, and the total stays at 4 s.
    if (records.empty()) {
        records = read_model_quotas(
            antigravity_bridge_call(core, request::model_config(), start + quota_wait), now);
    }
    if (records.empty()) records.push_back(unavailable_quota());
    return records;
}

Result<std::string, ModelRefusal> ask_editor_model(Core& core, std::string_view model,
                                                   std::string_view system_prompt,
                                                   std::string_view prompt, Instant deadline) {
    const auto reply =
        await_bridge_reply(core, request::model_response(model, system_prompt, prompt), deadline);
    if (!reply) return std::unexpected(ModelRefusal());
    if (!reply->ok) {
        log_line("pelko: helper call through Antigravity refused ({}), body {} bytes",
                 reply->status, reply->last.size());
        return std::unexpected(ModelRefusal{reply->status, reply->last});
    }
    // A body that isn't JSON becomes null and ends below as an answer without text, with status 0.
    const auto body = json::parse(reply->last).value_or(nullptr);
    if (auto answer = body["response"].copy_string()) return *std::move(answer);

    // The log gets the names of the keys, not their values, so what the model wrote stays out of
    // it.
    std::vector<std::string> keys;
    for (const auto& member : body.members()) keys.push_back(json::quoted(member.name));
    log_line("pelko: helper answer from Antigravity had no text (keys [{}])",
             text::join(keys, ", "));
    return std::unexpected(ModelRefusal());
}

}  // namespace pelko::antigravity
