/*
 * Turns the JSON answer to a model listing into the catalog of models to offer. One pass over the
 * list drops entries that are hidden, repeated or without an id, and builds each choice with
 * helpers for its label, efforts, default effort and note. Older models are marked only after that
 * pass, because it takes the whole list to know the newest version of a family.
 */
#include "core/agents/codex/model_catalog.h"

#include <map>

#include "base/text.h"
#include "base/utility.h"
#include "core/agents/offered_choices.h"

namespace pelko::codex {

namespace {

constexpr size_t note_limit_chars = 240;
constexpr std::string_view gpt_prefix = "gpt-";

/// Codex has spelled its members in several ways. The first one that is there counts.
const json::Value& member(const json::Value& object,
                          std::initializer_list<std::string_view> spellings) {
    // The order of the spellings is their precedence: once one is present, later ones are not
    // looked at, even if its value turns out to be of the wrong type.
    for (const auto name : spellings) {
        if (object.has(name)) return object[name];
    }
    return json::Value::absent();
}

std::optional<std::string> note_of(const json::Value& described) {
    return text::non_empty(
        text::first_chars(text::trim(described["description"].string_or()), note_limit_chars));
}

/// "gpt-5.1-codex-max" is version 5.1 of the family "codex-max".
struct GptName {
    std::pair<uint32_t, uint32_t> version;
    std::string family;
};

std::optional<GptName> gpt_model_version(std::string_view id) {
    const auto rest = text::strip_prefix(id, gpt_prefix);
    if (!rest) return std::nullopt;
    // Without a second dash the family stays empty, and without a dot the minor version is 0, so
    // "gpt-5" gives version {5, 0}. For "gpt-oss" the version part is "oss", which is no number,
    // so the id counts as unversioned.
    const auto [version, family] = text::split_first(*rest, "-").value_or(text::Halves{*rest, ""});
    const auto numbers = text::split_first(version, ".").value_or(text::Halves{version, "0"});
    const auto major = text::parse_decimal<uint32_t>(numbers.before);
    const auto minor = text::parse_decimal<uint32_t>(numbers.after);
    if (!major || !minor) return std::nullopt;
    return GptName{{*major, *minor}, std::string(family)};
}

std::string label_of(const json::Value& model, const std::string& id) {
    auto label =
        text::non_blank(member(model, {"displayName", "display_name"}).as_string()).value_or(id);
    // Only a label that merely repeats a versioned id is rewritten: "gpt-5.1-codex-max" becomes
    // "GPT-5.1 codex max". That check also guarantees that the label is long enough for the prefix
    // to be cut off.
    if (!text::equals_ignoring_ascii_case(label, id) || !gpt_model_version(id)) return label;
    return "GPT-" + text::replace_all(label.substr(gpt_prefix.size()), "-", " ");
}

std::vector<EffortChoice> efforts_of(const json::Value& model) {
    std::vector<EffortChoice> efforts;
    const auto& listed =
        member(model, {"supportedReasoningEfforts", "supported_reasoning_efforts"});
    for (const auto& entry : listed.elements()) {
        const auto& word =
            member(entry, {"reasoningEffort", "reasoning_effort", "effort", "value"});
        // An entry is either the effort's word itself or an object that holds it. Words that do
        // not parse are skipped, and of a repeated effort the first entry stays, with its note.
        const auto effort = parse_effort(entry.string_or(word.string_or()));
        if (!effort || contains(efforts, *effort, &EffortChoice::effort)) continue;
        efforts.emplace_back(agents::effort_choice(*effort)).note = note_of(entry);
    }
    return efforts;
}

// Gives an effort that is in `offered`, or nothing when that is empty. The named default comes
// first, then Medium, then the first one listed.
std::optional<Effort> default_effort_of(const json::Value& model,
                                        const std::vector<EffortChoice>& offered) {
    if (offered.empty()) return std::nullopt;
    const auto named = parse_effort(
        member(model, {"defaultReasoningEffort", "default_reasoning_effort"}).string_or());
    for (const Effort wanted : {named.value_or(Effort::Medium), Effort::Medium}) {
        if (contains(offered, wanted, &EffortChoice::effort)) return wanted;
    }
    return offered.front().effort;
}

void mark_older_models(std::vector<ModelChoice>& models) {
    std::map<std::string, decltype(GptName::version)> newest_of_family;
    for (const auto& model : models) {
        if (const auto name = gpt_model_version(model.id)) {
            // A new family starts at version {0, 0}, so the first model seen sets its newest
            // version.
            auto& newest = newest_of_family[name->family];
            newest = std::max(newest, name->version);
        }
    }
    for (auto& model : models) {
        const auto name = gpt_model_version(model.id);
        // Versions are compared within a family only: beside "gpt-5.1-codex", "gpt-5-codex" is
        // older, as {5, 0} is less than {5, 1}, while "gpt-5-mini" is not.
        model.older = name && name->version < newest_of_family[name->family];
    }
}

}  // namespace

std::optional<agents::CodexModelCatalog> read_codex_model_catalog(const json::Value& result) {
    agents::CodexModelCatalog catalog;
    // Takes the result itself or a whole response that still wraps it in "result".
    const auto& listed = result.has("data") ? result["data"] : result["result"]["data"];
    for (const auto& model : listed.elements()) {
        const auto id = text::non_blank(member(model, {"id", "model"}).as_string());
        if (!id || model["hidden"].is_true()) continue;
        // Stands before the check for duplicates, so a repeated entry can still name the default.
        // It stands after the check for hidden models, so the default is one that the catalog
        // holds.
        if (catalog.default_model.empty() && member(model, {"isDefault", "is_default"}).is_true()) {
            catalog.default_model = *id;
        }
        if (contains(catalog.models, *id, &ModelChoice::id)) continue;
        const auto efforts = efforts_of(model);
        catalog.models.push_back({.id = *id,
                                  .label = label_of(model, *id),
                                  .efforts = efforts,
                                  .default_effort = default_effort_of(model, efforts),
                                  .note = note_of(model)});
    }
    if (catalog.models.empty()) return std::nullopt;
    // Relies on the return above: the list has a first model here.
    if (catalog.default_model.empty()) catalog.default_model = catalog.models.front().id;
    mark_older_models(catalog.models);
    return catalog;
}

}  // namespace pelko::codex
