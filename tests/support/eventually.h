#pragma once

#include <chrono>
#include <thread>

namespace pelko::test {

/// Whether the condition comes to hold within a generous stretch of real time.
template <class Predicate>
[[nodiscard]] bool eventually(Predicate holds) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + 30s;
    while (!holds()) {
        if (steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

}  // namespace pelko::test
