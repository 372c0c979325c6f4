#pragma once

#include <curl/curl.h>

#include "base/result.h"
#include "base/shared_library.h"

namespace pelko::http {

/// The calls that Pelko makes of libcurl. The library is opened when Pelko first sends a request or
/// reads an address with it, so that a mode that does neither starts without libcurl and the many
/// libraries that it brings.
#define PELKO_CURL_FUNCTIONS(X)                      \
    X(global_init, curl_global_init)                 \
    X(easy_init, curl_easy_init)                     \
    X(easy_cleanup, curl_easy_cleanup)               \
    X(easy_setopt, curl_easy_setopt)                 \
    X(easy_getinfo, curl_easy_getinfo)               \
    X(easy_strerror, curl_easy_strerror)             \
    X(multi_init, curl_multi_init)                   \
    X(multi_cleanup, curl_multi_cleanup)             \
    X(multi_setopt, curl_multi_setopt)               \
    X(multi_add_handle, curl_multi_add_handle)       \
    X(multi_remove_handle, curl_multi_remove_handle) \
    X(multi_socket_action, curl_multi_socket_action) \
    X(multi_info_read, curl_multi_info_read)         \
    X(multi_timeout, curl_multi_timeout)             \
    X(slist_append, curl_slist_append)               \
    X(slist_free_all, curl_slist_free_all)           \
    X(url, curl_url)                                 \
    X(url_cleanup, curl_url_cleanup)                 \
    X(url_set, curl_url_set)                         \
    X(url_get, curl_url_get)                         \
    X(url_strerror, curl_url_strerror)               \
    X(free, curl_free)
PELKO_LIBRARY_TABLE(Curl, "libcurl.so.4", PELKO_CURL_FUNCTIONS);

/// The library, opened once; each call fails the same way where it could not be opened.
Result<const Curl*> load_curl();

/// The library, for a caller that `load_curl` has let through already.
const Curl& curl();

}  // namespace pelko::http
