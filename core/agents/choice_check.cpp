#include "core/agents/choice_check.h"

#include "base/json/codec.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/records/agent.h"

namespace pelko::agents {
namespace {

constexpr std::string_view default_model_id = "default";

std::unexpected<Error> not_offered(AgentKind agent, std::string_view what) {
    return fail("{} does not offer that {}.", agent_name(agent), what);
}

/// The model by which the effort is judged. Null when none is offered.
const ModelChoice* reference_model(const AgentOptions& offered,
                                   const std::optional<std::string>& model) {
    const auto* found =
        find_by(offered.models, model.value_or(offered.default_model), &ModelChoice::id);
    return found || offered.models.empty() ? found : &offered.models.front();
}

Result<Choice> check_effort_and_permission(AgentKind agent, const AgentOptions& offered,
                                           Choice choice) {
    if (const auto* model = reference_model(offered, choice.model)) {
        if (choice.effort && !contains(model->efforts, *choice.effort, &EffortChoice::effort)) {
            return not_offered(agent, "effort for this model");
        }
        if (!choice.effort) choice.effort = model->default_effort;
    }
    const auto permission = text::non_blank(choice.permission);
    if (permission && !contains(offered.permissions, *permission, &PermissionChoice::id)) {
        return not_offered(agent, "permission mode");
    }
    choice.permission = permission.value_or(offered.default_permission);
    return choice;
}

}  // namespace

std::string effort_word(Effort effort) {
    return std::string(json::name_of(effort));
}

Result<Choice> codex_options_check(const AgentOptions& offered, const Choice& choice) {
    const auto model = text::non_blank(choice.model);
    if (model && !contains(offered.models, *model, &ModelChoice::id))
        return not_offered(AgentKind::Codex, "model");
    auto checked = TRY(check_effort_and_permission(AgentKind::Codex, offered,
                                                   {model, choice.effort, choice.permission}));
    if (model == default_model_id) checked.model.reset();
    return checked;
}

Result<Choice> claude_options_check(const AgentOptions& offered, const Choice& choice,
                                    const std::optional<std::string>& fallback_model) {
    auto model = text::non_blank(choice.model);
    if (!model) {
        model = text::non_blank(fallback_model);
    } else if (model == default_model_id) {
        model.reset();
    } else if (!contains(offered.models, *model, &ModelChoice::id)) {
        return not_offered(AgentKind::Claude, "model");
    }
    return check_effort_and_permission(AgentKind::Claude, offered,
                                       {model, choice.effort, choice.permission});
}

}  // namespace pelko::agents
