/*
 * Decides whether a request of the agent's can be put on a card, and parses it into a permission
 * or a form if it can. The entry point picks a reader by method, and each reader passes the first
 * refusal up through TRY, so one bad part turns down the whole request instead of showing the user
 * a partial one. The card code relies on what is settled here: a permission has an id to allow
 * with, and a form has at least one field. Nothing is kept between calls.
 */
#include "core/agents/antigravity/cli/acp_requests.h"

#include "base/text.h"
#include "base/utility.h"
#include "core/agents/antigravity/cli/acp_transport.h"
#include "core/messages/file_edits.h"

namespace pelko::antigravity {
namespace {

constexpr size_t title_limit_bytes = 4096;
constexpr size_t text_limit_bytes = 32768;
constexpr size_t edit_limit = 128;
constexpr size_t property_limit = 32;
constexpr size_t choice_limit = 64;
constexpr size_t name_limit_bytes = 256;
constexpr size_t label_limit_bytes = 2048;
constexpr size_t value_limit_bytes = 8192;
constexpr std::string_view other_suffix = "_other";

constexpr std::string_view secret_words[] = {
    "password",      "passphrase",  "api key",       "apikey",      "access token",
    "refresh token", "private key", "recovery code", "credit card", "security code"};

/// The reason is of no use to anybody: the agent is told that the request was cancelled.
std::unexpected<Error> refuse() {
    return fail("no card can show this request");
}

bool has_type(const json::Value& value, std::string_view type) {
    return value["type"].as_string() == type;
}

bool is_label(std::string_view label, size_t limit_bytes) {
    return !text::is_blank(label) && label.size() <= limit_bytes;
}

/// Only an id that stands for this option alone is safe to answer with.
std::optional<std::string> permission_option_id(std::span<const json::Value> options,
                                                std::string_view kind) {
    const auto id_of = [](const json::Value& option) { return option["optionId"].string_or(); };
    // The first option of the kind is taken, but its id is counted over the options of all kinds.
    // If "allow_once" and "reject_once" both had the id "1", the count would be 2 and neither
    // could be used.
    const auto* option =
        find_by(options, kind, [](const auto& each) { return each["kind"].string_or(); });
    if (!option || std::ranges::count(options, id_of(*option), id_of) != 1) return std::nullopt;
    // A missing id reads as empty text and ends up as no option at all.
    return text::non_empty(id_of(*option));
}

Result<messages::FileEdits> read_edits(const json::Value& content) {
    // One budget is shared by all the diffs of the call, so it has to live outside the loop.
    messages::DiffBudget budget;
    std::vector<FileEdit> edits;
    for (const auto& item : content.elements()) {
        if (!has_type(item, "diff")) continue;
        // The 129th diff does not refuse the request: a single "Many files" entry takes the place
        // of the whole list.
        if (edits.size() == edit_limit)
            return messages::finish_file_edits({{.path = "Many files"}});
        // A missing old text is accepted and read as empty, as for a file that is being created.
        if (!item["path"].is_string() || !item["newText"].is_string()) return refuse();
        edits.push_back(messages::unified_diff_text(budget, item["path"].string_or(),
                                                    item["oldText"].string_or(),
                                                    item["newText"].string_or()));
    }
    return messages::finish_file_edits(std::move(edits));
}

Result<std::string> describe_call(const json::Value& call, bool has_edits) {
    std::vector<std::string> lines;
    for (const auto& item : call["content"].elements()) {
        if (!has_type(item, "content") || !has_type(item["content"], "text")) continue;
        auto line = item["content"]["text"].copy_string();
        // A text part without readable text refuses the request, since leaving it out would hide
        // part of what the user is asked to allow.
        if (!line) return refuse();
        lines.push_back(*std::move(line));
    }
    // Raw input is shown only when there are no diffs to tell what the call does.
    if (!has_edits && !call["rawInput"].is_null())
        lines.push_back(json::to_pretty_text(call["rawInput"]));
    for (const auto& location : call["locations"].elements()) {
        if (auto path = location["path"].copy_string()) lines.push_back(*std::move(path));
    }
    // The title is the last resort, so that a call without edits, text, input or paths still has a
    // description.
    if (!has_edits && lines.empty()) lines.emplace_back(call["title"].string_or());
    return text::join(lines, "\n");
}

Result<AcpPermission> read_permission(const json::Value& params) {
    const auto& call = params["toolCall"];
    const auto title = call["title"].string_or();
    const auto options = params["options"].elements();
    const auto allow_option = permission_option_id(options, "allow_once");
    // The card offers "Allow once", so an "allow_once" option is a must. A missing "reject_once"
    // is tolerated below, because a refusal can also be sent as cancelled.
    if (!call["toolCallId"].is_string() || !is_label(title, title_limit_bytes) || !allow_option) {
        return refuse();
    }
    auto edits = TRY(read_edits(call["content"]));
    auto description = TRY(describe_call(call, edits.has_value()));
    // The limit is on the joined text, so many short lines count together.
    if (description.size() > text_limit_bytes) return refuse();
    return AcpPermission{.title = std::string(title),
                         .text = std::move(description),
                         .edits = std::move(edits),
                         .allow_option = *allow_option,
                         .reject_option = permission_option_id(options, "reject_once")};
}

bool is_marked_secret(const json::Value& schema) {
    return schema["secret"].is_true() || schema["writeOnly"].is_true() ||
           schema["sensitive"].is_true() ||
           is_one_of(schema["format"].string_or(), {"password", "secret"});
}

bool mentions_secret(std::string_view wording) {
    // Lower case and spaces for separators let "API_Key" and "api-key" both match "api key". The
    // search is for parts of the text, so "passwords" matches "password" too.
    auto words = text::ascii_lower(wording);
    std::ranges::replace_if(
        words, [](char c) { return c == '_' || c == '-'; }, ' ');
    return std::ranges::any_of(secret_words, [&](auto word) { return words.contains(word); });
}

Result<std::vector<FormChoice>> read_choices(const json::Value& schema, bool is_multi) {
    // The values are JSON booleans, not the words on the labels.
    if (has_type(schema, "boolean")) return std::vector<FormChoice>{{"Yes", true}, {"No", false}};

    // "oneOf" goes before "anyOf", and either goes before "enum". The first two hold objects with
    // "const" and "title"; an "enum" holds bare values.
    const auto& titled = schema.has("oneOf") ? schema["oneOf"] : schema["anyOf"];
    const auto& listed = titled.exists() ? titled : schema["enum"];
    // Only a single string may come without a list. It then leaves the loop below with no choices,
    // which is how the rest of the code knows free text.
    const bool is_free_text = !listed.exists() && has_type(schema, "string") && !is_multi;
    if (!is_free_text && (!listed.is_array() || listed.elements().size() > choice_limit))
        return refuse();

    std::vector<FormChoice> choices;
    for (const auto& entry : listed.elements()) {
        // Values that are not strings, such as numbers in an "enum", refuse the request.
        const auto value = (titled.exists() ? entry["const"] : entry).as_string();
        if (!value || value->size() > value_limit_bytes) return refuse();
        // The number of choices so far is also the position of this entry, because each earlier
        // one was either added or ended the function. Skipping an entry here would shift the names
        // against their values.
        const auto& name = titled.exists() ? entry["title"] : schema["enumNames"][choices.size()];
        const auto label = name.string_or(*value);
        if (!is_label(label, label_limit_bytes)) return refuse();
        choices.push_back({std::string(label), *value});
    }
    return choices;
}

bool is_required(const json::Value& schema, std::string_view name) {
    return contains(schema["required"].elements(), json::Value(name));
}

/// Whether the property only takes the typed answer of another one.
bool is_companion(const json::Value& schema, std::string_view name) {
    const auto owner = text::strip_suffix(name, other_suffix);
    const auto& properties = schema["properties"];
    // With "color" present, an optional string "color_other" is a companion. A required one is
    // asked as a field of its own, since a companion may be left empty. A name that the schema
    // lacks has no type and so is no companion.
    return owner && properties.has(*owner) && has_type(properties[name], "string") &&
           !is_required(schema, name);
}

Result<FormField> form_field(const json::Value& schema, const json::Member& member,
                             std::string_view message) {
    const auto& [name, property] = member;
    const bool is_multi = has_type(property, "array");
    // For an array the type and the choices are described under "items", while the title stays on
    // the property.
    const auto& item = is_multi ? property["items"] : property;
    // An item without a type passes here, but read_choices then insists on a list of choices.
    if (item.has("type") && !has_type(item, "string") && !has_type(item, "boolean"))
        return refuse();

    // The title is preferred, then the description, and the form's message serves when both are
    // missing.
    const auto label = property["title"].string_or(property["description"].string_or(message));
    if (name.empty() || name.size() > name_limit_bytes || !is_label(label, label_limit_bytes))
        return refuse();
    // The form's message is part of the wording that is checked for each field, so a message that
    // asks for a password refuses the form whatever its fields are called.
    if (is_marked_secret(property) || is_marked_secret(item) ||
        mentions_secret(fmt::format("{} {} {}", name, label, message))) {
        return refuse();
    }
    auto choices = TRY(read_choices(item, is_multi));
    const auto other = name + std::string(other_suffix);
    return FormField{.name = name,
                     .label = std::string(label),
                     .choices = std::move(choices),
                     .other = is_companion(schema, other) ? std::optional(other) : std::nullopt,
                     .required = is_required(schema, name),
                     .multi = is_multi};
}

Result<AcpForm> read_form(const json::Value& params) {
    const auto& schema = params["requestedSchema"];
    const auto properties = schema["properties"].members();
    if (params["mode"].as_string() != "form" || !has_type(schema, "object")) return refuse();
    if (properties.empty() || properties.size() > property_limit) return refuse();
    if (schema.has("required") && !schema["required"].is_array()) return refuse();
    // Each required name has to be a property of the form, or no set of answers could satisfy the
    // schema.
    for (const auto& name : schema["required"].elements()) {
        if (!name.is_string() || !schema["properties"].has(name.string_or())) return refuse();
    }

    AcpForm form;
    for (const auto& property : properties) {
        // Companions are read as well before they are left out, so a faulty one still refuses the
        // form.
        auto field = TRY(form_field(schema, property, params["message"].string_or()));
        // At least one field is left over: a companion's owner exists and has a shorter name, so
        // the property with the shortest name is no companion. The card code takes the front field
        // without checking.
        if (!is_companion(schema, field.name)) form.fields.push_back(std::move(field));
    }
    return form;
}

}  // namespace

std::optional<AcpRequest> acp_permission_question(const json::Value& id, std::string_view method,
                                                  const json::Value& params) {
    if (method == permission_method) {
        if (auto permission = read_permission(params)) {
            return AcpRequest{id, params["toolCall"]["toolCallId"].copy_string(),
                              *std::move(permission)};
        }
    } else if (method == form_method) {
        if (auto form = read_form(params)) {
            // A form names its tool call at the top level, and may name none; a permission has it
            // inside "toolCall" and was refused without it.
            return AcpRequest{id, params["toolCallId"].copy_string(), *std::move(form)};
        }
    }
    return std::nullopt;
}

}  // namespace pelko::antigravity
