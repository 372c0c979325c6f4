#include <unistd.h>

#include "base/distribution.h"
#include "base/files.h"
#include "base/process.h"
#include "base/runtime.h"
#include "base/text.h"
#include "platform/lid.h"
#include "platform/linux/laptop.h"
#include "platform/peer.h"

namespace pelko::platform {
namespace {

constexpr const char* socket_unit = "pelko-lid.socket";
constexpr const char* unit_folders[] = {"/etc/systemd/system", "/usr/local/lib/systemd/system",
                                        "/usr/lib/systemd/system", "/lib/systemd/system"};
/// Where systemd puts the first socket that it hands to a service.
constexpr int handed_over_fd = 3;
/// The user has to type a password meanwhile.
constexpr auto registration_limit = 2min;

Path socket_path() {
    return fmt::format("/run/{}.lid", distribution::identifier);
}

LidServiceStatus read_status() {
    const auto has_unit = [](Path folder) { return files::exists(folder / socket_unit); };
    if (!files::is_folder("/run/systemd/system")) return LidServiceStatus::Unsupported;
    if (files::exists(socket_path())) return LidServiceStatus::Enabled;
    return std::ranges::any_of(unit_folders, has_unit) ? LidServiceStatus::NotRegistered
                                                       : LidServiceStatus::NotInstalled;
}

class SystemdLidService : public LidService {
public:
    bool has_lid() override { return run_blocking(has_lid_switch); }
    bool is_on_power() override { return run_blocking(is_on_external_power); }
    LidServiceStatus status() override { return run_blocking(read_status); }

    Result<void> register_daemon() override {
        const auto run =
            TRY(run_program({.program = "systemctl", .arguments = {"enable", "--now", socket_unit}},
                            {.timeout = registration_limit}));
        if (!run.status.succeeded()) return fail(std::string(text::trim(run.errors)));
        return {};
    }

    // The password prompt of the registration is all the approval there is.
    void open_approval() override {}

    Result<Stream> connect() override {
        Stream socket = TRY(connect_local(socket_path()));
        const auto peer = peer_of(socket);
        if (!peer || peer->user != 0) return fail_errno(EPERM);
        const auto greeting =
            TRY(socket.read_line(std::max(lid_greeting.size(), lid_refusal.size())));
        if (greeting == lid_refusal) return fail_errno(EACCES);
        if (greeting != lid_greeting) return fail("the lid service does not listen");
        return socket;
    }
};

}  // namespace

Path lid_marker_path() {
    return "/run/pelko-lid-active";
}

Result<LocalListener> listen_as_lid_service() {
    if (environment_variable("LISTEN_PID") == std::to_string(getpid())) {
        return LocalListener(Descriptor(handed_over_fd));
    }
    if (connect_local(socket_path())) return fail_errno(EADDRINUSE);
    (void)files::remove(socket_path());
    return LocalListener::bind(socket_path(), 0666);
}

std::unique_ptr<LidService> system_lid_service() {
    return std::make_unique<SystemdLidService>();
}

}  // namespace pelko::platform
