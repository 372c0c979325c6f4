#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/log.h"
#include "base/result.h"

namespace pelko::bridge {

/// Runs `work`, which gives what a device is to be told: a `Result`, or a variant that holds the
/// error text. An exception from it is a fault of ours. It is logged and told as "Internal error:
/// …", so that the session that waits for the answer, and the bookkeeping around it, go on. A
/// cancellation is no such exception, and still unwinds.
template <class Work>
std::invoke_result_t<Work> answering_faults(std::string_view what, Work&& work) {
    using Answer = std::invoke_result_t<Work>;
    try {
        return std::forward<Work>(work)();
    } catch (const std::exception& error) {
        log_line("pelko-remote: {} failed: {}", what, error.what());
        std::string told = fmt::format("Internal error: {}", error.what());
        if constexpr (requires { typename Answer::error_type; }) {
            return fail(std::move(told));
        } else {
            return Answer(std::move(told));
        }
    }
}

}  // namespace pelko::bridge
