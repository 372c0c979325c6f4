/*
 * Gives the choices offered for a chat their JSON forms, and turns effort levels to and from
 * words. An effort has two spellings: a lower-case name for JSON and for what agents write, and a
 * label for people. The record forms nest, from an agent's options through its models to their
 * efforts.
 */
#include "core/records/choices.h"

#include <utility>

#include "base/json/form.h"
#include "base/text.h"

namespace pelko::inline records {

std::optional<Effort> parse_effort(std::string_view word) {
    // Trimming and lower-casing come first because the JSON names are all lower-case: " XHigh "
    // becomes "xhigh". A label won't do: "Extra high" keeps its inner space and matches no name.
    return json::from_name<Effort>(text::ascii_lower(text::trim(word)));
}

std::string_view effort_label(Effort effort) {
    // Indexed by the enumerator's value, so the labels must keep the enum's order and number:
    // XHigh is 3 and gives "Extra high".
    constexpr std::string_view labels[] =
        {"Low", "Medium", "High", "Extra high", "Max", "Ultra", "Persistent"};
    return labels[std::to_underlying(effort)];
}

json::Form json_form(json::Tag<Effort>) {
    return json::enumeration<Effort>({
        {Effort::Low, "low"},
        {Effort::Medium, "medium"},
        {Effort::High, "high"},
        {Effort::XHigh, "xhigh"},
        {Effort::Max, "max"},
        {Effort::Ultra, "ultra"},
        {Effort::Persistent, "persistent"},
    });
}

json::Form json_form(json::Tag<EffortChoice>) {
    return json::record("EffortChoice",
                        json::if_set("note", &EffortChoice::note),
                        json::required("effort", &EffortChoice::effort),
                        json::required("label", &EffortChoice::label));
}

json::Form json_form(json::Tag<PermissionChoice>) {
    return json::record("PermissionChoice",
                        json::required("id", &PermissionChoice::id),
                        json::required("label", &PermissionChoice::label),
                        json::required("note", &PermissionChoice::note));
}

json::Form json_form(json::Tag<ModelChoice>) {
    // `older` is a plain bool, which can't tell a missing key from false. The optional
    // `permissions` does keep absence apart from an empty list.
    return json::record("ModelChoice",
                        json::if_set("note", &ModelChoice::note),
                        json::if_set("older", &ModelChoice::older),
                        json::if_set("permissions", &ModelChoice::permissions),
                        json::if_set("defaultPermission", &ModelChoice::default_permission),
                        json::required("id", &ModelChoice::id),
                        json::required("label", &ModelChoice::label),
                        json::defaulted("efforts", &ModelChoice::efforts),
                        json::if_set("defaultEffort", &ModelChoice::default_effort));
}

json::Form json_form(json::Tag<AgentOptions>) {
    return json::record("AgentOptions",
                        json::required("models", &AgentOptions::models),
                        json::required("defaultModel", &AgentOptions::default_model),
                        json::required("permissions", &AgentOptions::permissions),
                        json::required("defaultPermission", &AgentOptions::default_permission));
}

}  // namespace pelko::inline records
