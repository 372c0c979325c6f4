#include "base/http/curl.h"

#include "base/shared_library.h"

namespace pelko::http {
namespace {

Result<Curl> open_curl() {
    const auto library = TRY(SharedLibrary::open("libcurl.so.4"));
    return Curl{
        .global_init = TRY_FUNCTION(library, curl_global_init),
        .easy_init = TRY_FUNCTION(library, curl_easy_init),
        .easy_cleanup = TRY_FUNCTION(library, curl_easy_cleanup),
        .easy_setopt = TRY_FUNCTION(library, curl_easy_setopt),
        .easy_getinfo = TRY_FUNCTION(library, curl_easy_getinfo),
        .easy_strerror = TRY_FUNCTION(library, curl_easy_strerror),
        .multi_init = TRY_FUNCTION(library, curl_multi_init),
        .multi_cleanup = TRY_FUNCTION(library, curl_multi_cleanup),
        .multi_setopt = TRY_FUNCTION(library, curl_multi_setopt),
        .multi_add_handle = TRY_FUNCTION(library, curl_multi_add_handle),
        .multi_remove_handle = TRY_FUNCTION(library, curl_multi_remove_handle),
        .multi_socket_action = TRY_FUNCTION(library, curl_multi_socket_action),
        .multi_info_read = TRY_FUNCTION(library, curl_multi_info_read),
        .multi_timeout = TRY_FUNCTION(library, curl_multi_timeout),
        .slist_append = TRY_FUNCTION(library, curl_slist_append),
        .slist_free_all = TRY_FUNCTION(library, curl_slist_free_all),
        .url = TRY_FUNCTION(library, curl_url),
        .url_cleanup = TRY_FUNCTION(library, curl_url_cleanup),
        .url_set = TRY_FUNCTION(library, curl_url_set),
        .url_get = TRY_FUNCTION(library, curl_url_get),
        .url_strerror = TRY_FUNCTION(library, curl_url_strerror),
        .free = TRY_FUNCTION(library, curl_free),
    };
}

const Result<Curl>& opened() {
    static const Result<Curl> calls = []() -> Result<Curl> {
        auto opened = open_curl();
        if (!opened) return fail("libcurl is missing ({})", opened.error());
        return opened;
    }();
    return calls;
}

}  // namespace

Result<const Curl*> load_curl() {
    const auto& calls = opened();
    if (!calls) return std::unexpected(calls.error());
    return &*calls;
}

const Curl& curl() {
    // Reaching here without the library is a bug, which the exception reports.
    return opened().value();
}

}  // namespace pelko::http
