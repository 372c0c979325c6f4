/*
 * Brings two accounts of the tool's models together: the catalog, parsed from printed lines, and
 * the options in a session's JSON. Catalog ids get a prefix, and lines that differ only in effort
 * become one model. For a new chat, merge_cli_options gives the session's models their catalog
 * ids; resolve_agy_cli_model later goes the other way, from a chosen catalog id to the session's
 * value. Both rely on match_cli_model, so a change to its rules affects what is offered as well as
 * what can be used. Nothing is shared: each function works on its arguments.
 */
#include "core/agents/antigravity/cli/models.h"

#include "base/text.h"
#include "base/utility.h"
#include "core/agents/offered_choices.h"

namespace pelko::antigravity {
namespace {

// Holds for the id and for the label separately; a line that exceeds it in either is not read as a
// model.
constexpr size_t field_limit_bytes = 180;

ModelChoice default_choice() {
    return {.id = std::string(cli_default_model), .label = "CLI default"};
}

struct ModelLine {
    std::string_view id;
    std::string_view label;
    std::optional<Effort> effort;
};

bool is_model_id(std::string_view id) {
    const auto is_allowed = [](char c) {
        return text::is_ascii_lower(c) || text::is_ascii_digit(c) || c == '-' || c == '.' ||
               c == '_';
    };
    // The hyphen is required for two reasons: a plain word such as "models" is no id, and
    // read_model_line splits at the last hyphen without checking that there is one. An empty id
    // fails that test before front() is reached.
    return id.size() <= field_limit_bytes && id.contains('-') && text::is_ascii_lower(id.front()) &&
           std::ranges::all_of(id, is_allowed);
}

/// "alpha-high  Alpha (High)" is the model "alpha" at one of its efforts.
std::optional<ModelLine> read_model_line(std::string_view line) {
    const auto words = text::words(line);
    if (words.size() < 2) return std::nullopt;
    const auto id = words.front();
    // The line is trimmed before the id is cut off, so that leading spaces do not shift the cut.
    const auto label = text::trim(text::trim(line).substr(id.size()));
    if (!is_model_id(id) || label.size() > field_limit_bytes ||
        std::ranges::any_of(text::to_chars(label), text::is_control)) {
        return std::nullopt;
    }
    const auto id_halves = *text::split_last(id, "-");
    const auto label_halves = text::split_last(text::strip_suffix(label, ")").value_or(""), " (");
    const auto effort = effort_from_text(id_halves.after);
    // Id and label must name the same effort. "alpha-high  Alpha" has none in its label, so it
    // stays a model of its own with the id "alpha-high" and no effort.
    if (effort && label_halves && effort == effort_from_text(label_halves->after)) {
        return ModelLine{id_halves.before, label_halves->before, effort};
    }
    return ModelLine{id, label};
}

void add_effort(ModelChoice& model, Effort effort) {
    if (contains(model.efforts, effort, &EffortChoice::effort)) return;
    // Keeps the efforts in the order of the enum, whatever order the lines came in.
    model.efforts.insert(std::ranges::upper_bound(model.efforts, effort, {}, &EffortChoice::effort),
                         agents::effort_choice(effort));
    // Medium becomes the default whenever it turns up; until then the first effort added holds the
    // place. High followed by Low leaves High as the default, and a later Medium replaces it.
    if (effort == Effort::Medium || !model.default_effort) model.default_effort = effort;
}

/// A session tells the thinking levels of its current model only.
void add_thought_levels(ModelChoice& model, const json::Value& session) {
    for (const auto& [value, name] : config_option_values(session, "thought_level")) {
        const auto effort = effort_from_text(value, name);
        if (!effort) continue;
        model.efforts.push_back({*effort, name});
        if (value == config_option_current(session, "thought_level")) model.default_effort = effort;
    }
    // Without a current level that reads as an effort there is no default to show, so the whole
    // list is dropped.
    if (!model.default_effort) model.efforts.clear();
}

const char* mode_note(std::string_view mode) {
    if (mode == "plan") return "Prepare a plan before editing.";
    if (mode == "auto") return "Automatically accept edits and safe commands.";
    if (is_one_of(mode, {"accept_edits", "accept-edits"}))
        return "Automatically accept file edits.";
    // A mode without a note is not offered: parse_acp_config_options leaves it out.
    return nullptr;
}

std::string_view bare_id(std::string_view id) {
    return text::strip_prefix(id, cli_model_prefix).value_or(id);
}

/// The candidate that is the listed model of that id: by its id, or by a label that leaves no
/// doubt.
const ModelChoice* match_cli_model(std::string_view id, std::span<const ModelChoice> listed,
                                   std::span<const ModelChoice> candidates) {
    // Candidates carry ids without the prefix, so "agy-cli:model:alpha" finds "alpha" here. Labels
    // count only when this fails.
    if (const auto* same = find_by(candidates, bare_id(id), &ModelChoice::id)) return same;
    const auto* model = find_by(listed, id, &ModelChoice::id);
    if (!model) return nullptr;

    const auto is_namesake = [&](const ModelChoice& other) {
        return text::equals_ignoring_ascii_case(other.label, model->label);
    };
    if (std::ranges::count_if(candidates, is_namesake) != 1) return nullptr;
    const ModelChoice& match = *std::ranges::find_if(candidates, is_namesake);
    // The label must be unambiguous on the listed side too. Say "agy-cli:model:alpha", labelled
    // "Alpha", meets the candidate "a1", labelled "alpha": they match, unless another listed model
    // is also labelled "Alpha" or has the id "agy-cli:model:a1".
    const auto competes = [&](const ModelChoice& other) {
        return other.id != id && (is_namesake(other) || bare_id(other.id) == match.id);
    };
    return std::ranges::any_of(listed, competes) ? nullptr : &match;
}

/// Gives the session's models the catalog's ids, and the efforts that the session does not tell.
void complete_from_catalog(AgentOptions& options, std::span<const ModelChoice> catalog) {
    // The default entries are no real models and would disturb the matching; the callers' later
    // steps add the CLI default again.
    std::erase_if(options.models, [](const ModelChoice& model) {
        return is_one_of(model.id, {"default", cli_default_model});
    });
    // A copy, because the loop below renames the models in place while it still matches against
    // the ids that the session reported.
    const auto reported = options.models;
    // When the session named no models, the catalog stands in as it is, and the loop finds nothing
    // to match.
    if (reported.empty()) options.models.assign(catalog.begin(), catalog.end());

    for (const ModelChoice& listed : catalog) {
        const auto* match = match_cli_model(listed.id, catalog, reported);
        auto* model = match ? find_by(options.models, match->id, &ModelChoice::id) : nullptr;
        // Also reached when an earlier catalog entry has already renamed the model, which then
        // keeps that first id.
        if (!model) continue;
        // The session's current model keeps the efforts that the session told for it, and the
        // default follows its new id. The others take theirs from the catalog.
        if (model->id == options.default_model) {
            options.default_model = listed.id;
        } else {
            model->efforts = listed.efforts;
            model->default_effort = listed.default_effort;
        }
        model->id = listed.id;
    }
}

AgentOptions behind_editor(const AgentOptions& cli, const AgentOptions& editor) {
    AgentOptions merged = editor;
    // The merged list has the editor's permissions as its own, so each model of the tool must
    // carry the tool's permissions itself.
    const auto add = [&](ModelChoice model) {
        model.permissions = cli.permissions;
        model.default_permission = cli.default_permission;
        merged.models.push_back(std::move(model));
    };
    for (const ModelChoice& model : cli.models) {
        if (!match_cli_model(model.id, cli.models, editor.models)) add(model);
    }
    add(default_choice());
    return merged;
}

}  // namespace

std::optional<Effort> effort_from_text(std::string_view value, std::string_view name) {
    for (const auto word : {value, name}) {
        // The spellings with "extra" are tried before the general parser, for the value first and
        // then for the name: "Extra_High" is lowered to "extra_high" and gives XHigh.
        if (is_one_of(text::ascii_lower(word), {"extra high", "extra_high", "extra"}))
            return Effort::XHigh;
        if (const auto effort = parse_effort(word)) return effort;
    }
    return std::nullopt;
}

std::optional<std::vector<ModelChoice>> parse_agy_cli_models(std::string_view output) {
    std::vector<ModelChoice> models;
    for (const auto printed : text::lines(output)) {
        const auto line = read_model_line(printed);
        if (!line) continue;
        const auto id = fmt::format("{}{}", cli_model_prefix, line->id);
        // "alpha-low" and "alpha-high" both lead to "agy-cli:model:alpha", which keeps the label
        // of the first line. The pointer is looked up anew for each line, since adding a model may
        // move the others.
        auto* model = find_by(models, id, &ModelChoice::id);
        if (!model)
            model = &models.emplace_back(ModelChoice{.id = id, .label = std::string(line->label)});
        if (line->effort) add_effort(*model, *line->effort);
    }
    // Blank output is an empty catalog, whereas text without a single model line is not a catalog
    // at all.
    if (models.empty() && !text::is_blank(output)) return std::nullopt;
    return models;
}

const json::Value& config_option(const json::Value& session, std::string_view id) {
    for (const auto& option : session["configOptions"].elements()) {
        if (option["id"].as_string() == id) return option;
    }
    return json::Value::absent();
}

std::vector<ConfigValue> config_option_values(const json::Value& session, std::string_view id) {
    std::vector<ConfigValue> values;
    for (const auto& entry : config_option(session, id)["options"].elements()) {
        // An entry is either an option or a group that holds options. Groups are flattened, and a
        // lone option is treated as a list of one.
        const bool is_group = entry.has("options");
        for (const auto& option : is_group ? entry["options"].elements() : std::span(&entry, 1)) {
            if (const auto value = text::non_blank(option["value"].as_string())) {
                values.push_back({*value, std::string(option["name"].string_or(*value))});
            }
        }
    }
    return values;
}

std::optional<std::string_view> config_option_current(const json::Value& session,
                                                      std::string_view id) {
    // The view points into the session's JSON and must not outlive it.
    return config_option(session, id)["currentValue"].as_string();
}

AgentOptions parse_acp_config_options(const json::Value& session) {
    // A session without any options still yields this much: the CLI default, and the permission to
    // ask first.
    AgentOptions options{
        .models = {default_choice()},
        .default_model = std::string(cli_default_model),
        .permissions = {{"default", "Default",
                         "Ask before edits and commands, subject to your CLI rules."}},
        .default_permission = "default"};
    for (const auto& [value, name] : config_option_values(session, "model")) {
        auto& model = options.models.emplace_back(ModelChoice{.id = value, .label = name});
        // Thinking levels belong to the current model alone, so the others are left without
        // efforts here.
        if (value != config_option_current(session, "model")) continue;
        options.default_model = value;
        add_thought_levels(model, session);
    }
    for (const auto& [value, name] : config_option_values(session, "mode")) {
        if (const char* note = mode_note(value)) options.permissions.push_back({value, name, note});
    }
    return options;
}

Result<std::string> resolve_agy_cli_model(const json::Value& session, std::string_view id,
                                          std::span<const ModelChoice> catalog) {
    // Ids without the catalog's prefix pass unchanged, which includes "agy-cli:default".
    if (!id.starts_with(cli_model_prefix)) return std::string(id);
    std::vector<ModelChoice> offered;
    for (const auto& [value, name] : config_option_values(session, "model")) {
        offered.push_back({.id = value, .label = name});
    }
    if (const auto* match = match_cli_model(id, catalog, offered)) return match->id;
    return fail("That model is unavailable in this Antigravity CLI session.");
}

AgentOptions merge_cli_options(AgentOptions of_session, std::span<const ModelChoice> catalog,
                               std::optional<AgentOptions> of_editor) {
    AgentOptions options = std::move(of_session);
    complete_from_catalog(options, catalog);
    if (of_editor) return behind_editor(options, *of_editor);

    // Must be worked out before the insertion, which would make the CLI default count as found. If
    // the session named no current model, its default was removed with the default entries: the
    // CLI default then goes first and is selected. Otherwise it goes last and the session's model
    // stays selected.
    const bool has_default = contains(options.models, options.default_model, &ModelChoice::id);
    options.models.insert(has_default ? options.models.end() : options.models.begin(),
                          default_choice());
    if (!has_default) options.default_model = cli_default_model;
    return options;
}

}  // namespace pelko::antigravity
