#pragma once

#include "base/result.h"

namespace pelko {

/// Makes a call that reports failure as -1 and `errno`, again when a signal interrupted it.
template <class Call>
auto system_call(Call call) -> Result<decltype(call())> {
    while (true) {
        const auto result = call();
        if (result != -1) return result;
        if (errno != EINTR) return fail_errno();
    }
}

}  // namespace pelko
