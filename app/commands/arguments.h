/*
 * Turns a named argument of a call into a typed C++ value. The type decides whether the key may be
 * missing, find_argument fetches the JSON and from_value decodes it. Failures keep the key and the
 * command's name in their text.
 */
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>

#include "app/commands/call.h"
#include "base/json/codec.h"

namespace pelko::commands {

namespace detail {

enum class Presence { Required, Optional };

Result<const json::Value*> find_argument(const Call& call, std::string_view key, Presence presence);
std::unexpected<Error> invalid_argument(const Call& call, std::string_view key, const Error& why);
Result<EventChannel> channel_named(const Call& call, std::string_view name);

template <class T>
inline constexpr Presence presence_of = Presence::Required;
// A `std::optional<bool>` may thus be left out of a call, while a plain `bool` must be given.
template <class T>
inline constexpr Presence presence_of<std::optional<T>> = Presence::Optional;

}  // namespace detail

/// One argument of the call, of any type that has a JSON form. An optional one may be missing.
template <class T>
Result<T> read_argument(const Call& call, std::string_view key) {
    // A channel travels as a string, so it is read by a nested call for std::string, which also
    // makes it a required argument.
    if constexpr (std::is_same_v<T, EventChannel>) {
        return detail::channel_named(call, TRY(read_argument<std::string>(call, key)));
    } else {
        const auto* value = TRY(detail::find_argument(call, key, detail::presence_of<T>));
        // For an optional type the value may be one that does not exist; it is decoded all the
        // same.
        auto argument = json::from_value<T>(*value, json::Source::Arguments);
        if (!argument) return detail::invalid_argument(call, key, argument.error());
        return argument;
    }
}

}  // namespace pelko::commands
