/*
 * Words the relay's two error types as single texts, which become the plain `Error` when a caller
 * converts one.
 */
#include "remote/relay/error.h"

namespace pelko::relay {

std::string RelayError::text() const {
    switch (kind) {
        // Status 409 with the reason "code_used" starts "relay refused (409, code_used): ";
        // without a reason the parentheses hold the status alone.
        case Kind::Refused:
            return fmt::format("relay refused ({}{}): {}", status, reason ? ", " + *reason : "",
                               message);
        case Kind::Network:
            return "could not reach the relay: " + message;
        case Kind::Io:
            return "could not read local file for relay transfer: " + message;
    }
    std::unreachable();
}

std::string RelaySocketError::text() const {
    switch (kind) {
        case Kind::Revoked:
            return "this device was removed from the account";
        case Kind::Refused:
            return "the relay refused the sign-in: " + detail;
        case Kind::Network:
            return "connection failed: " + detail;
    }
    // A new kind needs its own case above, since getting here is undefined behaviour.
    std::unreachable();
}

}  // namespace pelko::relay
