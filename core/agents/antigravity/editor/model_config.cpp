/*
 * Turns the language server's model configuration into a catalog of choices, and a user's choice
 * back into the planning model to run. Reading goes in two passes: the flat list of models first,
 * then the groups, which claim models from that list as their efforts. The catalog's `plan_models`
 * links both directions: it is filled while reading and looked up when a choice is checked, so
 * both sides must build their keys alike.
 */
#include "core/agents/antigravity/editor/model_config.h"

#include "base/json/codec.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agents/offered_choices.h"

namespace pelko::antigravity {
namespace {

using agents::AgyModelCatalog;

// The order of the fields matters: `server_models` fills them by position, and
// `antigravity_model_config` unpacks them by position.
struct ServerModel {
    std::string id;
    std::string label;
    std::string plan_model;
    /// The choice that offers it as one of its efforts.
    std::optional<std::string> group;
};

std::optional<std::string> trimmed(const json::Value& value) {
    return text::non_blank(value.as_string());
}

// A "model" key wins by being there: if its value is blank, the result is nothing and the alias is
// not tried.
std::optional<std::string> plan_model_of(const json::Value& config) {
    const auto& named = config["modelOrAlias"];
    return trimmed(named.has("model") ? named["model"] : named["alias"]);
}

// The key of a model with efforts, the group's id and the effort's name around a colon. A model
// without efforts is entered under its bare id.
std::string effort_key(std::string_view model_id, Effort effort) {
    return fmt::format("{}:{}", model_id, json::name_of(effort));
}

std::vector<ServerModel> server_models(const json::Value& configs) {
    std::vector<ServerModel> models;
    for (const auto& config : configs.elements()) {
        const auto id = trimmed(config["modelId"]);
        const auto plan_model = plan_model_of(config);
        // Of entries with the same id the first stays. One without an id or a planning model could
        // not be run, and is left out.
        if (!id || !plan_model || contains(models, *id, &ServerModel::id)) continue;
        models.push_back({*id, trimmed(config["label"]).value_or(*id), *plan_model});
    }
    return models;
}

EffortChoice level_choice(Effort effort, const json::Value& level) {
    const auto label = trimmed(level["thinkingDisplayName"]);
    // A level without a display name, or with the bare "xhigh" in any case, gets the app's own
    // wording for the effort.
    if (!label || text::equals_ignoring_ascii_case(*label, "xhigh"))
        return agents::effort_choice(effort);
    return {effort, *label};
}

std::optional<Effort> usual_effort(std::span<const EffortChoice> efforts) {
    // High is preferred, then Medium, then whichever effort the server lists first.
    for (const Effort usual : {Effort::High, Effort::Medium}) {
        if (contains(efforts, usual, &EffortChoice::effort)) return usual;
    }
    return efforts.empty() ? std::nullopt : std::optional(efforts.front().effort);
}

/// Marks the group's models as its own, and enters their planning models in the catalog.
ModelChoice read_group(const std::string& id, const json::Value& group,
                       std::vector<ServerModel>& models, AgyModelCatalog& catalog) {
    ModelChoice choice{.id = id, .label = trimmed(group["displayName"]).value_or(id)};
    for (const auto& level : group["supportedThinkingLevels"].elements()) {
        const auto suffix = trimmed(level["thinkingSuffix"]).value_or("");
        const auto effort = parse_effort(suffix);
        // A group's model is found by its id: group "a" with suffix "High" looks for "a-High",
        // then for "a-high". The pointer stays valid because the list does not grow here.
        auto* model = find_by(models, id + "-" + suffix, &ServerModel::id);
        if (!model) model = find_by(models, id + "-" + text::ascii_lower(suffix), &ServerModel::id);
        if (!effort || !model) continue;

        model->group = id;
        catalog.plan_models[effort_key(id, *effort)] = model->plan_model;
        if (!contains(choice.efforts, *effort, &EffortChoice::effort)) {
            choice.efforts.push_back(level_choice(*effort, level));
        }
        // An unset default equals no planning model. On a match the group becomes the default
        // choice, and this level its default effort.
        if (catalog.default_plan_model == model->plan_model) {
            catalog.default_model = id;
            choice.default_effort = effort;
        }
    }
    if (!choice.default_effort) choice.default_effort = usual_effort(choice.efforts);
    return choice;
}

Result<std::string> plan_model_for(const AgyModelCatalog& catalog, const ModelChoice& model,
                                   std::optional<Effort> effort) {
    // A model without efforts refuses one that was asked for, rather than dropping it silently.
    // Its planning model is its own entry, else the catalog's default, else the built-in fallback.
    if (model.efforts.empty()) {
        if (effort) return fail("Antigravity does not offer an effort setting for this model.");
        if (const auto* plan_model = lookup(catalog.plan_models, model.id)) return *plan_model;
        return catalog.default_plan_model.value_or(agents::fallback_plan_model);
    }
    const Effort chosen =
        effort.value_or(model.default_effort.value_or(model.efforts.front().effort));
    const auto* plan_model = lookup(catalog.plan_models, effort_key(model.id, chosen));
    // An effort that the user named must also be among those the choice offers; one taken from the
    // defaults needs only its entry in the catalog.
    if (!plan_model || (effort && !contains(model.efforts, *effort, &EffortChoice::effort))) {
        return fail("Antigravity does not offer that effort for this model.");
    }
    return *plan_model;
}

}  // namespace

std::optional<AgyModelCatalog> antigravity_model_config(const json::Value& answer) {
    auto models = server_models(answer["clientModelConfigs"]);
    if (models.empty()) return std::nullopt;

    AgyModelCatalog catalog{.default_plan_model =
                                plan_model_of(answer["defaultOverrideModelConfig"])};
    std::map<std::string, ModelChoice> groups;
    for (const auto& [key, group] : answer["groupedModels"].members()) {
        const auto id = text::non_blank(key);
        if (!id) continue;
        auto choice = read_group(*id, group, models, catalog);
        // A model is marked with a group only when that group gains or already has the effort, so
        // a group dropped here has marked none, and `groups.at` below finds each group that a
        // model names.
        if (!choice.efforts.empty()) groups[*id] = std::move(choice);
    }

    for (const auto& [id, label, plan_model, group] : models) {
        // The server's order is kept, with a group standing where its first model stood: a-low, b,
        // a-high becomes a, b.
        if (contains(catalog.models, group.value_or(id), &ModelChoice::id)) continue;
        catalog.models.push_back(group ? groups.at(*group) : ModelChoice{.id = id, .label = label});
        if (group) continue;
        catalog.plan_models[id] = plan_model;
        if (catalog.default_model.empty() && catalog.default_plan_model == plan_model) {
            catalog.default_model = id;
        }
    }
    // The list has a first entry, since an answer without usable models returned early.
    if (catalog.default_model.empty()) catalog.default_model = catalog.models.front().id;
    return catalog;
}

Result<std::string> check_antigravity_options(const std::optional<AgyModelCatalog>& catalog,
                                              const agents::Choice& choice,
                                              const std::optional<std::string>& model_override) {
    const auto offered = agents::agy_catalog_choices(catalog);
    const auto permission = text::non_blank(choice.permission);
    if (permission && !contains(offered.permissions, *permission, &PermissionChoice::id)) {
        return fail("Antigravity does not offer that permission mode.");
    }
    const auto chosen = text::non_blank(choice.model);
    // The override is itself a planning model, so it is returned without a lookup. The permission
    // has been checked by now, but the effort plays no part.
    if (!chosen && model_override) return *model_override;

    const auto* model =
        find_by(offered.models, chosen.value_or(offered.default_model), &ModelChoice::id);
    if (!model) {
        return fail(chosen ? "Antigravity does not offer that model."
                           : "Antigravity has no models available.");
    }
    // While no models are known, an empty catalog stands in, so that a built-in choice without
    // efforts can still resolve to a default.
    const bool is_known = catalog && !catalog->models.empty();
    return plan_model_for(is_known ? *catalog : AgyModelCatalog(), *model, choice.effort);
}

}  // namespace pelko::antigravity
