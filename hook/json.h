#pragma once

// As much JSON as the hook needs. The agent's event is never parsed: it is forwarded as text.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pelko::hook {

/// A flag, array or object: checked, but of no use to the hook.
struct OtherJson {};

struct JsonMember {
    std::string name;
    std::variant<OtherJson, std::nullptr_t, double, std::string> value;
};

/// The members of the object that `text` holds, in order, repeated ones included. Nothing when the
/// text is anything but one well-formed object.
std::optional<std::vector<JsonMember>> parse_json_object(std::string_view text);

/// `text` as a JSON string, quotation marks included.
std::string json_quoted(std::string_view text);

/// The text of the first string member of that name, at any depth and with its escapes as they
/// stand. Nothing when there is none, or when the document is not UTF-8.
std::optional<std::string_view> find_json_string_field(std::string_view document,
                                                       std::string_view name);

/// `json` with each escape of half a surrogate pair that has no other half replaced by `\ufffd`, as
/// a reader that insists on Unicode takes no such escape.
std::string repair_lone_surrogates(std::string_view json);

/// Given what follows a member's name: what follows the opening quotation mark of its value.
std::optional<std::string_view> skip_to_string_value(std::string_view after_name);

}  // namespace pelko::hook
