#include "platform/linux/desktop/portal_shortcuts.h"

#include "base/text.h"
#include "platform/linux/desktop/activation.h"
#include "platform/linux/key_names.h"

namespace pelko::platform {
namespace {

constexpr const char* portal_service = "org.freedesktop.portal.Desktop";
constexpr const char* portal_object = "/org/freedesktop/portal/desktop";
constexpr const char* shortcuts_interface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* registry_interface = "org.freedesktop.host.portal.Registry";
constexpr const char* request_interface = "org.freedesktop.portal.Request";
constexpr const char* session_interface = "org.freedesktop.portal.Session";
/// The portal may have to start first, which can take a while; one that has not answered by then
/// counts as none.
constexpr int start_timeout_ms = 60000;
constexpr int call_timeout_ms = 10000;

/// Our one shortcut, as the portal knows it, and what its dialog says it does.
constexpr const char* shortcut_id = "popout";
constexpr const char* shortcut_description = "Open Pelko's pop-out with the top card";
/// What every session of ours is named, in every start. A desktop that finds no desktop entry for
/// us keeps our keys under the session's name, and lists them by it in its keyboard settings:
/// under one name they are one entry, which keeps the keys that its user chose last.
constexpr const char* session_token = "Pelko";

constexpr uint32_t response_success = 0;
constexpr uint32_t response_other = 2;

/// What a call brings back: its reply, or null for an error.
using Reply = std::function<void(GVariant* reply)>;

/// Calls a method of a service without waiting. `reply`, where given, runs on the event loop's
/// thread, with null once `timeout_ms` have passed, and not at all once `cancellable` is
/// cancelled: what it refers to may have gone then.
void call(GDBusConnection* bus, const char* service, const char* object, const char* interface,
          const char* method, GVariant* arguments, const char* reply_type, GDBusCallFlags flags,
          int timeout_ms, GCancellable* cancellable, Reply reply = {}) {
    g_dbus_connection_call(
        bus, service, object, interface, method, arguments,
        reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, flags, timeout_ms, cancellable,
        [](GObject* source, GAsyncResult* result, void* stored) {
            const std::unique_ptr<Reply> reply(static_cast<Reply*>(stored));
            g_autoptr(GError) error = nullptr;
            g_autoptr(GVariant) answer =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) && *reply)
                (*reply)(answer);
        },
        new Reply(std::move(reply)));
}

/// Calls a method of the portal, which may have to start first.
void call_portal(GDBusConnection* bus, const char* interface, const char* method,
                 GVariant* arguments, const char* reply_type, GCancellable* cancellable,
                 Reply reply = {}) {
    call(bus, portal_service, portal_object, interface, method, arguments, reply_type,
         G_DBUS_CALL_FLAGS_NONE, start_timeout_ms, cancellable, std::move(reply));
}

/// KDE's portal gives a session whatever keys its desktop holds under the session's name already,
/// whichever it is asked for: this makes the desktop forget them, so that the next session gets
/// the keys that it asks for. Where no such desktop runs it is not started for this, as it would
/// hold nothing. Nothing waits for its answer: it hears this before anything that the portal tells
/// it of a session asked for afterwards, as both go out in that order from one connection.
void forget_held_keys(GDBusConnection* bus) {
    call(bus, "org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", "unregister",
         g_variant_new("(ss)", session_token, shortcut_id), nullptr,
         G_DBUS_CALL_FLAGS_NO_AUTO_START, start_timeout_ms, nullptr);
}

/// A dictionary of options with one text in it.
void add_text(GVariantBuilder& options, const char* key, const std::string& value) {
    g_variant_builder_add(&options, "{sv}", key, g_variant_new_string(value.c_str()));
}

/// A request's options, which name it by the token.
GVariant* request_options(const std::string& token) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    add_text(options, "handle_token", token);
    return g_variant_builder_end(&options);
}

/// The shortcuts that an answer lists, or null.
GVariant* shortcuts_in(GVariant* results) {
    return results ? g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))
                   : nullptr;
}

/// The keys that the shortcuts of an answer bind ours to, in the desktop's words; empty for none.
std::string keys_of_ours(GVariant* shortcuts) {
    std::string keys;
    if (!shortcuts) return keys;
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const char* id = nullptr;
    GVariant* properties = nullptr;
    while (g_variant_iter_loop(&iter, "(&s@a{sv})", &id, &properties)) {
        if (std::string_view(id) != shortcut_id) continue;
        const char* described = nullptr;
        if (g_variant_lookup(properties, "trigger_description", "&s", &described)) keys = described;
    }
    return keys;
}

/// Portals have written the session's path both as an object path and as a text.
std::string session_of(GVariant* results) {
    if (!results) return "";
    g_autoptr(GVariant) handle = g_variant_lookup_value(results, "session_handle", nullptr);
    const bool is_path = handle && (g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH) ||
                                    g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING));
    return is_path ? g_variant_get_string(handle, nullptr) : "";
}

/// Tells the portal which desktop entry is ours. Portals before the registry find no identifier
/// for us, and may bind all the same.
void register_identifier(GDBusConnection* bus, const std::string& identifier,
                         GCancellable* cancellable) {
    call_portal(bus, registry_interface, "Register",
                g_variant_new("(sa{sv})", identifier.c_str(), nullptr), nullptr, cancellable);
}

/// Our one shortcut, as the portal is asked to bind it.
GVariant* wanted_shortcuts(const std::string& trigger) {
    GVariantBuilder wanted;
    g_variant_builder_init(&wanted, G_VARIANT_TYPE_VARDICT);
    add_text(wanted, "description", shortcut_description);
    add_text(wanted, "preferred_trigger", trigger);
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(sa{sv})", shortcut_id, &wanted);
    return g_variant_builder_end(&shortcuts);
}

/// The part of a request's path that stands for our connection: ":1.42" is "1_42".
std::string sender_part(GDBusConnection* bus) {
    const std::string name = g_dbus_connection_get_unique_name(bus);
    return text::replace_all(text::strip_prefix(name, ":").value_or(name), ".", "_");
}

/// Makes a connection of our own to the session bus, tells the portal who we are, and asks whether
/// it offers global shortcuts.
class Search : public PortalSearch {
public:
    Search(DesktopEvents& events, std::string identifier, PortalShortcuts::Found found)
        : events_(events),
          identifier_(std::move(identifier)),
          found_(std::move(found)),
          cancellable_(g_cancellable_new()) {
        g_autofree char* address =
            g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!address) {
            // Told as the other answers are: from the event loop, after the caller has this.
            idle_ = g_idle_add(
                [](void* self) {
                    static_cast<Search*>(self)->idle_ = 0;
                    static_cast<Search*>(self)->finish(false);
                    return G_SOURCE_REMOVE;
                },
                this);
            return;
        }
        // Our own: the portal takes the identifier only before any other call on a connection.
        const auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        g_dbus_connection_new_for_address(
            address, flags, nullptr, cancellable_.get(),
            [](GObject*, GAsyncResult* result, void* self) {
                g_autoptr(GError) error = nullptr;
                GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &error);
                if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
                static_cast<Search*>(self)->on_connected(Ref<GDBusConnection>(bus));
            },
            this);
    }

    ~Search() override {
        if (idle_) g_source_remove(idle_);
        g_cancellable_cancel(cancellable_.get());
    }

private:
    void on_connected(Ref<GDBusConnection> bus) {
        if (!bus) return finish(false);
        bus_ = std::move(bus);
        // Both go out at once, in this order, however long the portal takes to start.
        register_identifier(bus_.get(), identifier_, cancellable_.get());
        call_portal(bus_.get(), "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", shortcuts_interface, "version"), "(v)",
                    cancellable_.get(), [this](GVariant* version) { finish(version != nullptr); });
    }

    /// The caller may drop us in `found`.
    void finish(bool offered) {
        auto found = std::move(found_);
        found(offered && bus_
                  ? std::make_unique<PortalShortcuts>(events_, std::move(bus_), identifier_)
                  : nullptr);
    }

    DesktopEvents& events_;
    const std::string identifier_;
    PortalShortcuts::Found found_;
    Ref<GCancellable> cancellable_;
    Ref<GDBusConnection> bus_;
    unsigned idle_ = 0;
};

}  // namespace

std::unique_ptr<PortalSearch> PortalShortcuts::connect(DesktopEvents& events,
                                                       std::string identifier, Found found) {
    return std::make_unique<Search>(events, std::move(identifier), std::move(found));
}

PortalShortcuts::PortalShortcuts(DesktopEvents& events, Ref<GDBusConnection> bus,
                                 std::string identifier)
    : events_(events),
      bus_(std::move(bus)),
      identifier_(std::move(identifier)),
      cancellable_(g_cancellable_new()),
      request_prefix_(fmt::format("{}/request/{}/", portal_object, sender_part(bus_.get()))) {
    using Handler = void (PortalShortcuts::*)(const char* path, GVariant* parameters);
    using Subscriber = std::pair<PortalShortcuts*, Handler>;
    const auto subscribe = [this](const char* interface, const char* member, const char* path,
                                  Handler handler) {
        subscriptions_.push_back(g_dbus_connection_signal_subscribe(
            bus_.get(), portal_service, interface, member, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char* path, const char*, const char*,
               GVariant* parameters, void* stored) {
                const auto [self, handler] = *static_cast<Subscriber*>(stored);
                (self->*handler)(path, parameters);
            },
            new Subscriber(this, handler),
            [](void* stored) { delete static_cast<Subscriber*>(stored); }));
    };
    subscribe(request_interface, "Response", nullptr, &PortalShortcuts::on_response);
    subscribe(shortcuts_interface, "Activated", portal_object, &PortalShortcuts::on_activated);
    subscribe(shortcuts_interface, "ShortcutsChanged", portal_object,
              &PortalShortcuts::on_shortcuts_changed);
    subscribe(session_interface, "Closed", nullptr, &PortalShortcuts::on_session_closed);
    portal_watch_ = g_bus_watch_name_on_connection(
        bus_.get(), portal_service, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, void* self) {
            static_cast<PortalShortcuts*>(self)->on_portal_back();
        },
        [](GDBusConnection*, const char*, void* self) {
            static_cast<PortalShortcuts*>(self)->on_portal_gone();
        },
        this, nullptr);
}

PortalShortcuts::~PortalShortcuts() {
    g_bus_unwatch_name(portal_watch_);
    g_cancellable_cancel(cancellable_.get());
    for (unsigned subscription : subscriptions_)
        g_dbus_connection_signal_unsubscribe(bus_.get(), subscription);
}

void PortalShortcuts::release() {
    ++generation_;
    create_after_closing_ = false;
    trigger_.clear();
    bound_.reset();
    ended_ = false;
    refused_ = false;
    if (!session_.empty()) close_session(std::exchange(session_, {}));
}

void PortalShortcuts::clear() {
    release();
    // The desktop keeps the keys past the session, and would give them to the next start's, which
    // asks for the keys chosen here since.
    forget_held_keys(bus_.get());
    asked_.clear();
}

bool PortalShortcuts::take(const Shortcut& shortcut) {
    const auto trigger = portal_trigger(shortcut);
    if (!trigger) return false;
    ++generation_;
    trigger_ = *trigger;
    bound_.reset();
    ended_ = false;
    refused_ = false;
    session_.empty() ? create_session() : bind();
    return true;
}

void PortalShortcuts::create_session() {
    // One at a time, as each takes the same name: the answer to this one asks again if need be.
    if (creating_) return;
    // Keys that the user has chosen here since the last session are the newest choice, which the
    // desktop takes only where it holds no keys for us. It hears so at once, also where the
    // session waits below: a quit meanwhile would leave it the old keys, which the next start's
    // session would be given in place of these.
    if (!asked_.empty() && asked_ != trigger_) forget_held_keys(bus_.get());
    asked_ = trigger_;
    // Nor while the portal still lets go of one by that name: a portal that works on both at once
    // may drop the new one as it ends the old, and then tells us of no press of its keys.
    if (closing_ > 0) {
        create_after_closing_ = true;
        return;
    }
    const uint64_t creation = ++creations_;
    creating_ = creation;
    request(
        "CreateSession",
        [this](const std::string& token) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            add_text(options, "handle_token", token);
            add_text(options, "session_handle_token", session_token);
            // KDE's portal of Plasma 5.27 binds only what the session is made with, and its
            // BindShortcuts nothing; newer portals read BindShortcuts' list.
            g_variant_builder_add(&options, "{sv}", "shortcuts", wanted_shortcuts(trigger_));
            return g_variant_new("(a{sv})", &options);
        },
        [this, generation = generation_, creation](uint32_t response, GVariant* results) {
            if (creating_ == creation) creating_.reset();
            const std::string session = session_of(results);
            if (generation != generation_) {
                // Released, or taken for other keys, while the portal made it: it goes, and
                // where keys are wanted still, a session for them takes its name.
                if (!session.empty()) close_session(session);
                // Cleared meanwhile: the desktop took this one's keys after it heard to forget.
                if (asked_.empty()) forget_held_keys(bus_.get());
                if (!trigger_.empty() && session_.empty() && !ended_) create_session();
                return;
            }
            // Without a session the desktop holds no keys for us, and lists us nowhere.
            if (response != response_success || session.empty()) return note_refusal();
            session_ = session;
            bind();
        });
}

void PortalShortcuts::bind() {
    request(
        "BindShortcuts",
        [this](const std::string& token) {
            // No parent window: ours may be hidden, and a panel is no window to the portal.
            return g_variant_new("(o@a(sa{sv})s@a{sv})", session_.c_str(),
                                 wanted_shortcuts(trigger_), "", request_options(token));
        },
        [this, generation = generation_](uint32_t response, GVariant* results) {
            if (generation != generation_) return;
            if (response != response_success) return note_refusal();
            g_autoptr(GVariant) shortcuts = shortcuts_in(results);
            // KDE's portal of Plasma 5.27 names none of what it bound here: where this names no
            // keys for ours, the list tells whether it has any.
            if (std::string keys = keys_of_ours(shortcuts); !keys.empty())
                note_binding(std::move(keys), false);
            // What the session holds now, also where the answer named less of it.
            list();
        });
}

void PortalShortcuts::list() {
    request(
        "ListShortcuts",
        [this](const std::string& token) {
            return g_variant_new("(o@a{sv})", session_.c_str(), request_options(token));
        },
        [this, generation = generation_](uint32_t response, GVariant* results) {
            if (generation != generation_) return;
            g_autoptr(GVariant) shortcuts =
                response == response_success ? shortcuts_in(results) : nullptr;
            if (shortcuts) return note_binding(keys_of_ours(shortcuts), false);
            // The binding succeeded, and neither its answer nor anything since named our keys.
            if (!bound_) note_binding("", false);
        });
}

void PortalShortcuts::request(const char* method,
                              const std::function<GVariant*(const std::string&)>& arguments,
                              Answer answer) {
    // The portal makes the request's path from our name and the token, so that we can listen
    // for its answer before asking: it may come before the reply to the call.
    const std::string token = fmt::format("pelko{}", ++next_token_);
    const std::string path = request_prefix_ + token;
    answers_[path] = std::move(answer);

    struct Call {
        PortalShortcuts* self;
        std::string path;
    };
    g_dbus_connection_call(
        bus_.get(), portal_service, portal_object, shortcuts_interface, method, arguments(token),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, cancellable_.get(),
        [](GObject* source, GAsyncResult* result, void* stored) {
            const std::unique_ptr<Call> call(static_cast<Call*>(stored));
            g_autoptr(GError) error = nullptr;
            g_autoptr(GVariant) reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
            auto& answers = call->self->answers_;
            auto waiting = answers.extract(call->path);
            if (!waiting) return;  // Answered already.
            if (!reply) return waiting.mapped()(response_other, nullptr);
            const char* handle = nullptr;
            g_variant_get(reply, "(&o)", &handle);
            // Portals older than the token's rule choose the path themselves.
            waiting.key() = handle;
            answers.insert(std::move(waiting));
        },
        new Call{this, path});
}

void PortalShortcuts::on_response(const char* path, GVariant* parameters) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    auto waiting = answers_.extract(std::string(path));
    if (!waiting) return;
    uint32_t response = 0;
    g_autoptr(GVariant) results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    waiting.mapped()(response, results);
}

void PortalShortcuts::on_activated(const char*, GVariant* parameters) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const char* session = nullptr;
    const char* id = nullptr;
    g_autoptr(GVariant) options = nullptr;
    g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, &options);
    if (session_.empty() || session != session_ || std::string_view(id) != shortcut_id) return;
    // Newer portals say with what the window that the press asks for may take the keyboard.
    const char* token = nullptr;
    if (g_variant_lookup(options, "activation_token", "&s", &token)) note_activation_token(token);
    events_.on_shortcut_pressed();
}

void PortalShortcuts::on_shortcuts_changed(const char*, GVariant* parameters) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
    const char* session = nullptr;
    g_autoptr(GVariant) shortcuts = nullptr;
    g_variant_get(parameters, "(&o@a(sa{sv}))", &session, &shortcuts);
    if (!session_.empty() && session == session_) note_binding(keys_of_ours(shortcuts), false);
}

void PortalShortcuts::on_session_closed(const char* path, GVariant*) {
    // The desktop may have been told to let go of our keys: asking again at once could ask its user
    // again and again.
    if (!session_.empty() && path == session_) end_session();
}

void PortalShortcuts::on_portal_gone() {
    portal_gone_ = true;
    end_session();
}

void PortalShortcuts::on_portal_back() {
    // Also called when the watch begins, with the portal there all along.
    if (!std::exchange(portal_gone_, false) || trigger_.empty()) return;
    // A new portal knows nothing of us, but what its user allowed us before is kept.
    register_identifier(bus_.get(), identifier_, cancellable_.get());
    ++generation_;
    note_binding(std::nullopt, false);
    create_session();
}

void PortalShortcuts::end_session() {
    if (trigger_.empty()) return;
    // What was still asked of the old session is answered, if at all, to a past generation, and
    // a session that was being made will not be.
    ++generation_;
    session_.clear();
    creating_.reset();
    create_after_closing_ = false;
    note_binding(std::nullopt, true);
}

void PortalShortcuts::note_binding(std::optional<std::string> bound, bool ended) {
    if (bound == bound_ && ended == ended_ && !refused_) return;
    bound_ = std::move(bound);
    ended_ = ended;
    refused_ = false;
    events_.on_shortcut_binding_changed();
}

void PortalShortcuts::note_refusal() {
    if (refused_) return;
    bound_.reset();
    ended_ = false;
    refused_ = true;
    events_.on_shortcut_binding_changed();
}

void PortalShortcuts::close_session(const std::string& session) {
    ++closing_;
    // Answered, or failed, once the portal has done with it; a session asked for meanwhile is
    // asked for then.
    call(bus_.get(), portal_service, session.c_str(), session_interface, "Close", nullptr, nullptr,
         G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, cancellable_.get(), [this](GVariant*) {
             if (--closing_ == 0 && std::exchange(create_after_closing_, false)) create_session();
         });
}

}  // namespace pelko::platform
