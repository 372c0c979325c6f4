#include "base/http/curl.h"

namespace pelko::http {

Result<const Curl*> load_curl() {
    const auto& calls = Curl::opened();
    if (!calls) return fail("libcurl is missing ({})", calls.error());
    return &*calls;
}

const Curl& curl() {
    // Reaching here without the library is a bug, which the exception reports.
    return Curl::opened().value();
}

}  // namespace pelko::http
