#pragma once

#include <deque>
#include <variant>

#include "base/json/value.h"
#include "core/records/card_parts.h"
#include "core/sessions/words.h"

/// What the tool asks of the user during a turn, as far as a card can show it.
namespace pelko::antigravity {

struct AcpPermission {
    std::string title;
    /// What the tool call would do, line by line.
    std::string text;
    std::optional<std::vector<FileEdit>> edits;
    std::string allow_option;
    std::optional<std::string> reject_option;
};

struct FormChoice {
    std::string label;
    json::Value value;
};

struct FormField {
    std::string name;
    std::string label;
    /// None for a field of free text.
    std::vector<FormChoice> choices;
    /// The property that takes a typed answer beside the choices.
    std::optional<std::string> other;
    bool required = false;
    bool multi = false;
};

struct AcpForm {
    /// Those that are still to be asked.
    std::deque<FormField> fields;
    json::Object content;
    /// What the user typed on the fields answered so far, as an entry of the record of what the
    /// user wrote, until the form's last answer carries it.
    std::optional<sessions::Words::Id> typed;
};

struct AcpRequest {
    json::Value id;
    std::optional<std::string> tool_call_id;
    std::variant<AcpPermission, AcpForm> asked;
};

/// Nothing for a request that is malformed, too large or of another kind, and for a form that seems
/// to ask for a secret: cards are saved and travel to phones. It may take a moment over large
/// edits.
std::optional<AcpRequest> acp_permission_question(const json::Value& id, std::string_view method,
                                                  const json::Value& params);

}  // namespace pelko::antigravity
