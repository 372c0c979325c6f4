#pragma once

#include "core/agents/antigravity/cli/acp_requests.h"
#include "core/records/card.h"

/// From a request of the tool's to its cards, and from their answers to its response.
namespace pelko::antigravity {

/// A new card for the request; for a form, for the field that is next.
Card agy_form_card(std::string_view chat_id, const AcpRequest& request, Timestamp now);

/// What the answer adds to a form's content. Nothing when it does not fit the field.
std::optional<json::Object> acp_form_answer(const FormField& field, const Answer& answer);

/// The message that answers the request. Nothing while a form has a field left to ask.
std::optional<std::string> answer_acp_request(AcpRequest& request, const Answer& answer);

/// The message that closes the request without an answer.
std::string acp_form_response(const AcpRequest& request);

}  // namespace pelko::antigravity
