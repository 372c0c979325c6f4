#include "core/service/socket_server.h"

#include "base/files.h"
#include "base/text.h"

namespace pelko::service {
namespace {

constexpr size_t request_limit = 16 << 20;
/// Accepting fails again at once for as long as the process has no descriptor to spare.
constexpr Duration accept_retry_pause = 50ms;

void serve_connection(Stream& stream) {
    const auto line = stream.read_line(request_limit);
    if (line ? !*line || !text::is_valid_utf8(**line) : line.error().code != EMSGSIZE) return;
    (void)stream.write_line(R"({"stdout":null,"exitCode":0})");
}

}  // namespace

Result<LocalListener> claim_socket(const Path& socket_path) {
    (void)files::set_permissions(socket_path.parent_path(), 0700);
    if (files::link_status(socket_path)) {
        if (connect_local(socket_path)) {
            return fail("another Pelko is already listening on {}", socket_path);
        }
        if (auto removed = files::remove(socket_path); !removed) {
            return fail("could not remove {}: {}", socket_path, removed.error());
        }
    }
    auto listener = LocalListener::bind(socket_path);
    if (!listener) return fail("could not listen on {}: {}", socket_path, listener.error());
    return listener;
}

void serve_socket(Core& core, LocalListener listener) {
    while (true) {
        auto stream = listener.accept();
        if (!stream) {
            sleep_for(accept_retry_pause);
            continue;
        }
        core.tasks.spawn("connection",
                         [stream = *std::move(stream)]() mutable { serve_connection(stream); });
    }
}

}  // namespace pelko::service
