#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/linux/desktop/glib_support.h"
#include "platform/linux/desktop_bindings.h"

namespace pelko::platform {

/// A search for the portal under way, which ends when this is dropped.
class PortalSearch {
public:
    virtual ~PortalSearch() = default;
};

/// The desktop portal's global shortcuts: a session that binds our one shortcut, which the desktop
/// may first show its user, who may choose other keys there.
class PortalShortcuts : public Shortcuts {
public:
    /// What `connect` finds: ours to keep, or null where no portal offers global shortcuts.
    using Found = std::function<void(std::unique_ptr<PortalShortcuts>)>;

    /// Asks the session bus for its portal without waiting, and hands what it finds to `found` on
    /// the event loop's thread, once. A portal may take a while to start, or never answer, which
    /// counts as none after a long wait. `identifier` names our desktop entry, which the portal
    /// goes by for a program that it did not start itself. Dropping the result stops the search,
    /// and `found` is not called after that.
    static std::unique_ptr<PortalSearch> connect(DesktopEvents& events, std::string identifier,
                                                 Found found);
    PortalShortcuts(DesktopEvents& events, Ref<GDBusConnection> bus, std::string identifier);
    ~PortalShortcuts() override;

    void release() override;
    bool take(const Shortcut& shortcut) override;
    void clear() override;
    ShortcutRoute route() const override { return ShortcutRoute::Portal; }
    std::optional<std::string> bound_keys() const override { return bound_; }
    bool binding_ended() const override { return ended_; }
    bool binding_refused() const override { return refused_; }
    std::vector<DesktopBinding> desktop_bindings(const Shortcut& shortcut) const override {
        return desktop_bindings_of(shortcut);
    }

private:
    /// What a request's Response signal brings: 0 for success, 1 when the user declined, 2 for
    /// any other end; the results may be null.
    using Answer = std::function<void(uint32_t response, GVariant* results)>;

    /// Asks for a session, which the desktop gives the keys that the user has changed here, once
    /// the portal has closed the ones before it.
    void create_session();
    void bind();
    void list();
    /// Calls a portal method whose answer comes as a request's Response. `arguments` makes the
    /// call's arguments, whose options hold the request's token.
    void request(const char* method,
                 const std::function<GVariant*(const std::string& token)>& arguments,
                 Answer answer);
    void on_response(const char* path, GVariant* parameters);
    void on_activated(const char* path, GVariant* parameters);
    void on_shortcuts_changed(const char* path, GVariant* parameters);
    void on_session_closed(const char* path, GVariant* parameters);
    /// The portal has left the bus, and its sessions with it; or it is back.
    void on_portal_gone();
    void on_portal_back();
    /// Forgets the session and what is waiting on the portal, as when it ended.
    void end_session();
    /// Keeps what the desktop holds for us now, and tells the events where that is news.
    void note_binding(std::optional<std::string> bound, bool ended);
    /// The desktop turned down or failed a request for the session or its keys.
    void note_refusal();
    void close_session(const std::string& session);

    DesktopEvents& events_;
    Ref<GDBusConnection> bus_;
    const std::string identifier_;
    Ref<GCancellable> cancellable_;
    /// What the request paths that the portal makes for us begin with.
    std::string request_prefix_;
    std::vector<unsigned> subscriptions_;
    unsigned portal_watch_ = 0;
    bool portal_gone_ = false;
    std::map<std::string, Answer> answers_;
    unsigned next_token_ = 0;
    /// Grows with each take and release, and when the session ends, so that an answer to an earlier
    /// one is known as such.
    uint64_t generation_ = 0;
    /// What to bind; empty when released.
    std::string trigger_;
    /// What the last session was asked to bind, or is to be once the portal has closed the one
    /// before it: empty before the first, and once the desktop was told to forget our keys.
    std::string asked_;
    std::string session_;
    /// The session that the portal is making for us, counted, while it does.
    std::optional<uint64_t> creating_;
    uint64_t creations_ = 0;
    /// Our sessions whose close the portal has not answered yet, and whether one is to be made
    /// once it has answered them all.
    unsigned closing_ = 0;
    bool create_after_closing_ = false;
    std::optional<std::string> bound_;
    /// The desktop closed our session, or its portal went, after it had one for us.
    bool ended_ = false;
    /// The desktop refused the session, or the keys, that we last asked for.
    bool refused_ = false;
};

}  // namespace pelko::platform
