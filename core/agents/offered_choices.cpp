/*
 * Turns the stored model catalogs into the options shown for a new chat, and picks the planning
 * model for the Antigravity editor. Models come from the catalog when it has some, else from a
 * single built-in entry; the permission choices are fixed here and added in either case. The
 * planning model is found through a chain of fallbacks that always ends in some identifier.
 */
#include "core/agents/offered_choices.h"

#include "base/environment.h"
#include "base/json/codec.h"
#include "base/text.h"
#include "base/utility.h"

namespace pelko::agents {

namespace {

template <class Catalog>
AgentOptions offer(const std::optional<Catalog>& catalog, ModelChoice built_in) {
    // A catalog with an empty model list is treated like a missing one, so there is at least one
    // model to choose.
    if (catalog && !catalog->models.empty()) return {catalog->models, catalog->default_model};
    built_in.id = "default";
    built_in.label = "Default";
    return {{built_in}, built_in.id};
}

}  // namespace

AgentOptions codex_model_choices(const OptionsStore& store) {
    // These efforts belong to the built-in model only; a catalog with models brings its own and
    // this argument goes unused.
    auto options = offer(store.codex_catalog(),
                         {.efforts = {effort_choice(Effort::Low), effort_choice(Effort::Medium),
                                      effort_choice(Effort::High), effort_choice(Effort::XHigh)},
                          .default_effort = Effort::Medium});
    options.permissions = {
        {"read-only", "Read only", "Reads files without editing or running risky commands."},
        {"auto", "Ask first", "Edits files in the folder and asks before commands outside it."},
        {"full-access", "Full access", "Edits any file and runs commands without asking."},
    };
    options.default_permission = "auto";
    return options;
}

AgentOptions agy_model_choices(const OptionsStore& store) {
    return agy_catalog_choices(store.agy_catalog());
}

AgentOptions agy_catalog_choices(const std::optional<AgyModelCatalog>& catalog) {
    // Without a catalog the built-in model gets no efforts, unlike the one for Codex.
    auto options = offer(catalog, {});
    options.permissions = {
        {"inherit", "Antigravity’s setting", "Uses the approval setting chosen in Antigravity."}};
    options.default_permission = "inherit";
    return options;
}

std::optional<std::string> antigravity_model_override() {
    // A blank value or one that is not valid UTF-8 counts as unset, so the choice falls through to
    // the catalog.
    const auto chosen = text::non_blank(environment_variable("PELKO_ANTIGRAVITY_MODEL"));
    return chosen && text::is_valid_utf8(*chosen) ? chosen : std::nullopt;
}

std::string antigravity_model_choice(const OptionsStore& store) {
    if (const auto chosen = antigravity_model_override()) return *chosen;

    // Works on a copy of the catalog, which keeps the pointers found below valid without holding
    // the store's lock. With no catalog the empty one finds no model and yields the fallback.
    const auto catalog = store.agy_catalog().value_or(AgyModelCatalog{});
    if (catalog.default_plan_model) return *catalog.default_plan_model;
    const auto* model = find_by(catalog.models, catalog.default_model, &ModelChoice::id);
    if (!model) return fallback_plan_model;
    // The key must be spelled as in the plan_models map: a model "m" with a default effort is
    // looked up as "m:" plus the effort's JSON name, one without as plain "m".
    const auto key = model->default_effort
                         ? fmt::format("{}:{}", model->id, json::name_of(*model->default_effort))
                         : model->id;
    const auto* plan_model = lookup(catalog.plan_models, key);
    return plan_model ? *plan_model : fallback_plan_model;
}

EffortChoice effort_choice(Effort effort) {
    return {effort, std::string(effort_label(effort))};
}

}  // namespace pelko::agents
