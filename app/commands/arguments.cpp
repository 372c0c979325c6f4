/*
 * Finds the raw arguments of a call and words the errors for those that are missing or malformed;
 * the header's read_argument builds on these helpers.
 */
#include "app/commands/arguments.h"

#include "base/text.h"

namespace pelko::commands::detail {

Result<const json::Value*> find_argument(const Call& call, std::string_view key,
                                         Presence presence) {
    // A call with a byte payload has no named arguments, so even an optional key is refused here
    // instead of being taken as missing.
    if (call.body) {
        return invalid_argument(
            call, key,
            {fmt::format(
                "command {} expected a value for key {} but the IPC call used a bytes payload",
                call.name, key)});
    }
    const json::Value& value = call.arguments[key];
    // For an absent optional key the pointer leads to a value whose exists() is false.
    if (value.exists() || presence == Presence::Optional) return &value;
    return invalid_argument(call, key,
                            {fmt::format("command {} missing required key {}", call.name, key)});
}

std::unexpected<Error> invalid_argument(const Call& call, std::string_view key, const Error& why) {
    return fail("invalid args `{}` for command `{}`: {}", key, call.name, why);
}

Result<EventChannel> channel_named(const Call& call, std::string_view name) {
    // `__CHANNEL__:7` gives id 7; a missing prefix and a rest that is no 32-bit number both leave
    // the id empty and end in the same error.
    const auto digits = text::strip_prefix(name, "__CHANNEL__:");
    const auto id = digits ? text::parse_number<std::uint32_t>(*digits) : std::nullopt;
    if (!id) {
        return fail("invalid channel value `{}`, expected a string in the `__CHANNEL__:ID` format",
                    name);
    }
    return EventChannel{*id, call.send_to_channel, call.close_channel};
}

}  // namespace pelko::commands::detail
