#include <boost/beast/http/status.hpp>

#include "base/http/client.h"
#include "base/utility.h"

namespace pelko::http {

std::string status_line_text(int status) {
    namespace beast = boost::beast::http;
    const beast::status known = beast::int_to_status(status);
    // Beast also has phrases for three codes that are in no standard.
    const bool is_standard =
        known != beast::status::unknown && !contains(std::array{444, 499, 599}, status);
    if (!is_standard) return fmt::format("{} <unknown status code>", status);
    return fmt::format("{} {}", status, std::string_view(beast::obsolete_reason(known)));
}

}  // namespace pelko::http
