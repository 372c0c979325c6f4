/*
 * Prefers the name in /etc/machine-info, and falls back to the host name up to its first dot, as
 * "den" from "den.example.org".
 */
#include "platform/computer_name.h"

#include <glib.h>

#include "base/files.h"
#include "base/text.h"

namespace pelko::platform {
namespace {

/// What "Device name" in the desktop's settings writes.
std::optional<std::string> pretty_host_name() {
    const std::string settings = files::read("/etc/machine-info").value_or("");
    for (std::string_view line : text::lines(settings)) {
        if (auto quoted = text::strip_prefix(line, "PRETTY_HOSTNAME=")) {
            // The value may be quoted as in a shell. Bad quoting gives null, and the search goes
            // on with later lines.
            g_autofree char* name = g_shell_unquote(std::string(*quoted).c_str(), nullptr);
            if (name) return text::non_blank(text::lossy_utf8(name));
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> computer_name() {
    if (auto name = pretty_host_name()) return name;
    return text::non_blank(text::lossy_utf8(text::split(g_get_host_name(), ".").front()));
}

}  // namespace pelko::platform
