/*
 * Wraps an errno value and its message as an error.
 */
#include "base/result.h"

#include <system_error>

namespace pelko {

std::unexpected<Error> fail_errno(int code) {
    return std::unexpected(Error{std::generic_category().message(code), code});
}

}  // namespace pelko
