#pragma once

#include <ostream>
#include <stdexcept>

#include "base/result.h"

namespace pelko {

inline void PrintTo(const Error& error, std::ostream* out) {
    *out << error.message;
}

namespace test {

/// The value of a result that the test cannot go on without.
template <class T>
T must(Result<T> result) {
    if (!result) throw std::runtime_error("unexpected failure: " + result.error().message);
    return *std::move(result);
}

/// The message of a failure, or "(no error)".
template <class T>
std::string error_of(const Result<T>& result) {
    return result ? "(no error)" : result.error().message;
}

}  // namespace test
}  // namespace pelko
