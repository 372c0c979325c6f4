/*
 * Judges a failed request by what its attempts have in common, so one attempt of another kind is
 * enough to change the outcome.
 */
#include "core/readings/failure.h"

#include "base/utility.h"

namespace pelko::readings {
namespace {

using enum HelperFailure;

bool all_failed_as(const std::vector<HelperAttempt>& attempts,
                   std::initializer_list<HelperFailure> kinds) {
    // `all_of` holds for an empty list, so without the first test a failure with no attempts would
    // count as out of usage.
    return !attempts.empty() && std::ranges::all_of(attempts, [&](const auto& attempt) {
        return contains(kinds, attempt.failure);
    });
}

}  // namespace

bool ReadFailure::is_all_out_of_usage() const {
    return all_failed_as(attempts, {OutOfUsage});
}

bool ReadFailure::waits_for_helper_route() const {
    return kind == Kind::NoRoute || all_failed_as(attempts, {SignedOut, OutOfUsage});
}

Setback ReadFailure::setback() const {
    if (waits_for_helper_route()) return Setback::AwaitsRoute;
    return all_failed_as(attempts, {StaleAuth}) ? Setback::StaleAuth : Setback::Other;
}

}  // namespace pelko::readings
