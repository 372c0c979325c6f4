/*
 * Turns a request of the agent's into a card, and the user's answer to that card into the JSON-RPC
 * message that settles the request. A permission takes one card, while a form takes one card for
 * each field, made for whichever field stands at the front of the queue. An answer that fits is
 * merged into the form's content and its field is popped, so the request itself holds the progress
 * and has to be kept from one card to the next. While fields remain, an accepted answer yields no
 * message, and the caller makes the next card from the same request.
 */
#include "core/agents/antigravity/cli/acp_cards.h"

#include "base/ids.h"
#include "base/text.h"
#include "core/agents/antigravity/cli/acp_transport.h"
#include "core/agents/antigravity/option_ids.h"
#include "core/agents/json_rpc.h"
#include "core/messages/tools.h"
#include "core/store/answer_rules.h"

namespace pelko::antigravity {
namespace {

constexpr auto skip_label = "Skip this question";

// The pointer goes into `field.choices`, so it is good only while the field lives unchanged. A
// match on either the label or the value is enough.
const FormChoice* find_other_option(const FormField& field) {
    const auto found = std::ranges::find_if(field.choices, [](const FormChoice& choice) {
        return text::equals_ignoring_ascii_case(choice.label, "other") ||
               text::equals_ignoring_ascii_case(choice.value.string_or(), "other");
    });
    return found == field.choices.end() ? nullptr : &*found;
}

Card card_for(const AcpPermission& permission) {
    Card card{.kind = CardKind::Permission,
              .title = permission.title,
              .primary = {.label = "Allow once"},
              .secondary = std::vector<Secondary>{{"deny", "Deny"}},
              .edits = permission.edits};
    if (!permission.text.empty()) {
        card.detail = {.label = "Antigravity CLI", .text = permission.text, .mono = true};
    }
    // The title is checked on its own because the text need not contain it: describe_call falls
    // back to the title only when it has found nothing else to say.
    if (messages::risky_command_words(permission.text) ||
        messages::risky_command_words(permission.title)) {
        card.primary.risky = true;
    }
    return card;
}

Card card_for(const AcpForm& form) {
    const FormField& field = form.fields.front();
    // A note is allowed only where acp_form_answer has a place for it. Free text goes into the
    // field itself; beside choices it needs the companion property, and a required field also
    // needs an "other" choice to send as its own value.
    Card card{.kind = CardKind::Question,
              .title = field.label,
              .options = std::vector<CardOption>(),
              .primary = {.label = "Send"},
              .secondary = std::vector<Secondary>{{"deny", "Decline form"}},
              .allow_note = field.choices.empty() ||
                            (field.other && (!field.required || find_other_option(field)))};
    for (const auto& [label, value] : field.choices) {
        // An agent's own choice with the same wording as the skip option is marked, so that the
        // two can be told apart on the card.
        const bool looks_like_ours =
            !field.required && text::equals_ignoring_ascii_case(text::trim(label), skip_label);
        add_numbered_option(card, looks_like_ours ? label + " (agent option)" : label);
    }
    // The skip option has a fixed id instead of a number, and leaves_out knows it by that id.
    if (!field.required)
        card.options->push_back({.id = std::string(omit_field_option), .label = skip_label});
    // Only a required field without choices gets here, and it cannot be answered without text.
    if (card.options->empty()) {
        card.options.reset();
        card.primary.needs_note = true;
    }
    if (field.multi) card.multi = true;
    return card;
}

bool picks_nothing(const Answer& answer) {
    return !answer.option_ids || answer.option_ids->empty();
}

// A typed note outweighs the skip option, and skip picked along with another option does not count
// as leaving the field out.
bool leaves_out(const FormField& field, const Answer& answer) {
    return !field.required && !answer_trimmed_note(answer) &&
           (picks_nothing(answer) ||
            answer.option_ids == std::vector{std::string(omit_field_option)});
}

/// Anything but a plain "allow" refuses.
std::optional<json::Object> result_of(const AcpPermission& permission, const Answer& answer) {
    const bool allows =
        answer.action == "primary" && !answer_trimmed_note(answer) && picks_nothing(answer);
    // Without a usable reject option a refusal goes out as "cancelled" and carries no option id.
    const auto option = allows ? permission.allow_option : permission.reject_option;
    json::Object outcome{{"outcome", option ? "selected" : "cancelled"}};
    if (option) outcome.set("optionId", *option);
    return json::Object{{"outcome", std::move(outcome)}};
}

std::optional<json::Object> result_of(AcpForm& form, const Answer& answer) {
    // Declining on a later card gives up the whole form, including the fields already answered.
    if (answer.action != "primary") return json::Object{{"action", "decline"}};
    // An answer that does not fit changes nothing: the field stays at the front and can be asked
    // again.
    if (const auto members = acp_form_answer(form.fields.front(), answer)) {
        for (const auto& [name, value] : *members) form.content.set(name, value);
        form.fields.pop_front();
    }
    if (!form.fields.empty()) return std::nullopt;
    return json::Object{{"action", "accept"}, {"content", form.content}};
}

}  // namespace

Card agy_form_card(std::string_view chat_id, const AcpRequest& request, Timestamp now) {
    Card card = std::visit([](const auto& asked) { return card_for(asked); }, request.asked);
    card.id = new_record_id("c");
    card.session_id = chat_id;
    card.agent = AgentKind::Antigravity;
    card.created_at = rfc3339_ms(now);
    return card;
}

// Take a field "color" with the choices Red and Other and the companion "color_other". The note
// "teal" with nothing picked gives "color_other": "teal" and, through the "other" choice, "color":
// "Other".
std::optional<json::Object> acp_form_answer(const FormField& field, const Answer& answer) {
    json::Object members;
    // The empty object is a fitting answer: the field is popped and adds nothing to the content.
    // Returning nullopt here would make the form ask it again.
    if (leaves_out(field, answer)) return members;
    const auto picked = parse_choice_indexes(answer, field.choices.size());
    if (!picked) return std::nullopt;

    json::Array values;
    for (const size_t index : *picked) values.push_back(field.choices[index].value);
    if (const auto note = answer_trimmed_note(answer); note && field.choices.empty()) {
        values.push_back(*note);
    } else if (note) {
        if (!field.other) return std::nullopt;
        members.set(*field.other, *note);
        const auto* other = find_other_option(field);
        if (values.empty() && other) values.push_back(other->value);
        // An optional field may send the companion alone; a required one falls through and is
        // turned down below.
        if (values.empty() && !field.required) return members;
    }
    if (values.empty() || (values.size() > 1 && !field.multi)) return std::nullopt;
    // A multiple choice is sent as an array even when a single value was picked.
    members.set(field.name, field.multi ? json::Value(values) : values.front());
    return members;
}

std::optional<std::string> answer_acp_request(AcpRequest& request, const Answer& answer) {
    auto result = std::visit([&](auto& asked) { return result_of(asked, answer); }, request.asked);
    if (!result) return std::nullopt;
    return agents::jsonrpc_result_text(request.id, *std::move(result));
}

std::string acp_form_response(const AcpRequest& request) {
    // The request does not keep its method, so the kind of its content tells which reply is due.
    const bool is_form = std::holds_alternative<AcpForm>(request.asked);
    return acp_default_reply(request.id, is_form ? form_method : permission_method);
}

}  // namespace pelko::antigravity
