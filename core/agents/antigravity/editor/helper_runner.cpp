/*
 * Puts the reading helper's prompts to a model of the editor, reached over the bridge. The helper
 * is ready exactly when the bridge is connected, and an error from the model is sorted into one of
 * three failures.
 */
#include "core/agents/antigravity/editor/helper_runner.h"

#include "core/agents/antigravity/editor/account.h"
#include "core/agents/antigravity/editor/bridge.h"
#include "core/agents/offered_choices.h"
#include "core/messages/failures.h"
#include "core/readings/prompts.h"

namespace pelko::antigravity {
namespace {

using readings::HelperFailure;
using readings::Readiness;

constexpr uint16_t too_many_requests = 429;

}  // namespace

Readiness helper_readiness(Core& core) {
    return antigravity_bridge_connected(core.lock()) ? Readiness::Ready : Readiness::Missing;
}

readings::HelperAnswer ask_helper(Core& core, std::string_view prompt) {
    const auto model = agents::antigravity_model_override().value_or(agents::fallback_plan_model);
    const auto deadline = steady_now() + readings::helper_time_limit;
    auto answer =
        ask_editor_model(core, model, readings::reading_system_prompt(), prompt, deadline);
    if (answer) return *std::move(answer);

    const auto& [status, body] = answer.error();
    // Tested before the clock, so that a usage limit reported after the deadline is still
    // OutOfUsage. The body counts too, as a limit may come under another status than 429.
    if (status == too_many_requests || messages::looks_like_usage_limit(body)) {
        return std::unexpected(HelperFailure::OutOfUsage);
    }
    // Any other error that arrives at or past the deadline is taken for a timeout, whatever its
    // status.
    return std::unexpected(steady_now() >= deadline ? HelperFailure::TimedOut
                                                    : HelperFailure::Other);
}

}  // namespace pelko::antigravity
