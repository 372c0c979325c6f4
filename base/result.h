#pragma once

#include <fmt/format.h>

#include <cerrno>
#include <expected>
#include <string>
#include <utility>

namespace pelko {

/// A failure that can happen, in words fit for the user.
struct Error {
    std::string message;
    int code = 0;  ///< The errno value when the operating system refused, else 0.

    bool is_not_found() const { return code == ENOENT; }
    bool operator==(const Error&) const = default;
};

template <class T, class E = Error>
using Result = std::expected<T, E>;

/// `return fail("No such card.");`
inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{std::move(message)});
}

/// `return fail("could not read {}: {}", path, error);`
template <class First, class... Rest>
std::unexpected<Error> fail(fmt::format_string<First, Rest...> format, First&& first,
                            Rest&&... rest) {
    return fail(fmt::format(format, std::forward<First>(first), std::forward<Rest>(rest)...));
}

/// The operating system's refusal, in its own words.
std::unexpected<Error> fail_errno(int code = errno);

}  // namespace pelko

/// The value of a `Result`, or an early return with its error.
#define TRY(...)                                                                  \
    ({                                                                            \
        auto pelko_tried = (__VA_ARGS__);                                         \
        if (!pelko_tried) return std::unexpected(std::move(pelko_tried).error()); \
        *std::move(pelko_tried);                                                  \
    })

template <>
struct fmt::formatter<pelko::Error> : fmt::formatter<std::string_view> {
    auto format(const pelko::Error& error, format_context& context) const {
        return formatter<std::string_view>::format(error.message, context);
    }
};
