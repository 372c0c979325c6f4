#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pelko::relay {

/// Why a request to the relay failed. It turns into a plain `Error` with its text.
struct RelayError {
    enum class Kind {
        Refused,  ///< The relay answered with a status outside 200 to 299.
        Network,  ///< No reply came, or one that cannot be read.
        Io,       ///< The file to upload cannot be read.
    };

    Kind kind = Kind::Network;
    int status = 0;
    /// The relay's word for a refusal, which callers compare.
    std::optional<std::string> reason;
    std::string message;
    /// The request itself ran out of time, as opposed to the challenge before it.
    bool timed_out = false;

    static RelayError network(std::string message) { return {.message = std::move(message)}; }

    std::string text() const;
    operator Error() const { return {text()}; }
};

template <class T>
using RelayResult = Result<T, RelayError>;

/// Why an operation on the relay's socket failed. It turns into a plain `Error` with its text.
struct RelaySocketError {
    enum class Kind { Revoked, Refused, Network };

    Kind kind = Kind::Network;
    std::string detail;

    std::string text() const;
    operator Error() const { return {text()}; }
};

template <class T>
using SocketResult = Result<T, RelaySocketError>;

}  // namespace pelko::relay
