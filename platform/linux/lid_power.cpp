#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <mutex>
#include <vector>

#include "base/text.h"
#include "base/utility.h"
#include "platform/lid.h"
#include "platform/linux/laptop.h"

namespace pelko::platform {
namespace {

constexpr const char* logind = "org.freedesktop.login1";
constexpr const char* manager_path = "/org/freedesktop/login1";
constexpr const char* manager = "org.freedesktop.login1.Manager";
constexpr const char* session = "org.freedesktop.login1.Session";
constexpr const char* inhibitor_name = "pelko-lid";
constexpr int call_timeout_ms = 3000;

struct UnrefVariant {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using Variant = std::unique_ptr<GVariant, UnrefVariant>;

/// Null after any failure.
Variant call_logind(const char* path, const char* interface, const char* method,
                    GVariant* arguments, const char* reply, GUnixFDList** descriptors = nullptr) {
    const Variant owned(arguments ? g_variant_ref_sink(arguments) : nullptr);
    // GIO hands out the same connection for as long as one reference to it is kept. The daemon
    // reads who is at a seat on a worker thread while its own thread reads the rest.
    static std::mutex connecting;
    static GDBusConnection* bus = nullptr;
    {
        const std::lock_guard lock(connecting);
        if (!bus) bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    }
    if (!bus) return nullptr;
    return Variant(g_dbus_connection_call_with_unix_fd_list_sync(
        bus, logind, path, interface, method, arguments, G_VARIANT_TYPE(reply),
        G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, descriptors, nullptr, nullptr));
}

/// The properties of one of logind's objects, as they were when it was made.
class Properties {
public:
    Properties(const char* path, const char* interface) {
        const Variant reply = call_logind(path, "org.freedesktop.DBus.Properties", "GetAll",
                                          g_variant_new("(s)", interface), "(a{sv})");
        if (reply) all_.reset(g_variant_get_child_value(reply.get(), 0));
    }

    /// False when logind did not answer, or not in time.
    bool were_read() const { return bool(all_); }

    std::optional<bool> flag(const char* name) const {
        gboolean value = false;
        if (!all_ || !g_variant_lookup(all_.get(), name, "b", &value)) return std::nullopt;
        return value;
    }

    std::string_view text(const char* name) const {
        const char* value = "";
        if (all_) g_variant_lookup(all_.get(), name, "&s", &value);
        return value;
    }

private:
    Variant all_;
};

struct SeatedSession {
    uid_t user = 0;
    bool active = false;
    std::optional<bool> locked;
};

/// The sessions at a seat of this computer: of one user, or of anybody for user 0. Nothing when
/// logind does not answer, also for one of the sessions: that one may be the user's at the seat,
/// so the others say nothing of who is there.
std::optional<std::vector<SeatedSession>> seated_sessions(uid_t user) {
    const Variant reply = call_logind(manager_path, manager, "ListSessions", nullptr, "(a(susso))");
    if (!reply) return std::nullopt;
    g_autoptr(GVariantIter) sessions = nullptr;
    g_variant_get(reply.get(), "(a(susso))", &sessions);

    std::vector<SeatedSession> seated;
    uint32_t owner = 0;
    const char *seat = nullptr, *path = nullptr;
    while (g_variant_iter_next(sessions, "(&su&s&s&o)", nullptr, &owner, nullptr, &seat, &path)) {
        if (!*seat || (user != 0 && owner != user)) continue;
        const Properties properties(path, session);
        if (!properties.were_read()) return std::nullopt;
        seated.push_back({.user = owner,
                          .active = properties.flag("Active") == true,
                          .locked = properties.flag("LockedHint")});
    }
    return seated;
}

ConsoleState console_lock(uid_t user) {
    const auto sessions = seated_sessions(user);
    if (!sessions) return ConsoleState::Unknown;
    for (const SeatedSession& seated : *sessions) {
        if (seated.active && seated.locked) {
            return *seated.locked ? ConsoleState::Locked : ConsoleState::Unlocked;
        }
    }
    return ConsoleState::Unknown;
}

/// What logind does when the lid closes: the setting for a dock, else the one for external power
/// where that is set, else the plain one.
std::string_view lid_switch_action(const Properties& machine, bool on_power) {
    if (machine.flag("Docked") == true) return machine.text("HandleLidSwitchDocked");
    const std::string_view on_external_power = machine.text("HandleLidSwitchExternalPower");
    if (on_power && !on_external_power.empty()) return on_external_power;
    return machine.text("HandleLidSwitch");
}

/// A desktop that handles the lid itself inhibits only the switch; that still lets the machine
/// sleep.
bool keeps_closed_lid_awake(std::string_view what) {
    const auto inhibited = text::split(what, ":");
    return contains(inhibited, "sleep") && contains(inhibited, "handle-lid-switch");
}

/// Sleep is disabled by an inhibitor of logind's. That is a descriptor, so it cannot outlive us.
class LogindPower : public LidPower {
public:
    Conditions read_conditions(uid_t user) override {
        const Properties machine(manager_path, manager);
        const auto closed = machine.flag("LidClosed");
        const bool on_power = is_on_external_power();
        return {
            .on_power = on_power,
            .cool = is_cool(),
            .clamshell_known = closed && has_lid_switch(),
            .lid_closed = closed == true,
            .lid_no_sleep = is_one_of(lid_switch_action(machine, on_power), {"", "ignore", "lock"}),
            .console = console_lock(user)};
    }

    std::optional<std::vector<uid_t>> console_users() override {
        const auto sessions = seated_sessions(0);
        if (!sessions) return std::nullopt;
        std::vector<uid_t> users;
        for (const SeatedSession& seated : *sessions) {
            if (seated.active && seated.locked) users.push_back(seated.user);
        }
        return users;
    }

    std::optional<bool> is_sleep_disabled() override {
        if (inhibitor_) return true;
        const Variant reply =
            call_logind(manager_path, manager, "ListInhibitors", nullptr, "(a(ssssuu))");
        if (!reply) return std::nullopt;
        g_autoptr(GVariantIter) inhibitors = nullptr;
        g_variant_get(reply.get(), "(a(ssssuu))", &inhibitors);

        const char *what = nullptr, *who = nullptr;
        while (g_variant_iter_next(inhibitors, "(&s&s&s&suu)", &what, &who, nullptr, nullptr,
                                   nullptr, nullptr)) {
            // One that we have just dropped may still be listed.
            if (keeps_closed_lid_awake(what) && std::string_view(who) != inhibitor_name)
                return true;
        }
        return false;
    }

    bool set_sleep_disabled(bool disabled) override {
        inhibitor_ = disabled ? inhibit() : Descriptor();
        return bool(inhibitor_) == disabled;
    }

    bool sleep_now() override {
        return call_logind(manager_path, manager, "Suspend", g_variant_new("(b)", false), "()") !=
               nullptr;
    }

    // The firmware turns the panel off when the lid closes.
    void sleep_display_now() override {}

private:
    static Descriptor inhibit() {
        g_autoptr(GUnixFDList) descriptors = nullptr;
        call_logind(manager_path, manager, "Inhibit",
                    g_variant_new("(ssss)", "sleep:handle-lid-switch", inhibitor_name,
                                  "Agents keep working while the lid is closed", "block"),
                    "(h)", &descriptors);
        return Descriptor(descriptors ? g_unix_fd_list_get(descriptors, 0, nullptr) : -1);
    }

    Descriptor inhibitor_;
};

}  // namespace

std::unique_ptr<LidPower> system_lid_power() {
    return std::make_unique<LogindPower>();
}

}  // namespace pelko::platform
