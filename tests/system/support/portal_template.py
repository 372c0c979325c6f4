"""A desktop portal with global shortcuts only, for python3-dbusmock.

It makes sessions, binds what it is asked to and lists it, as the portal's interface documents. With
the parameter "chosen" it binds those keys instead of the preferred ones, as a user may in the
portal's dialog; with "declined" its user turns the binding down there; with "answers_after" it
holds every call for that many seconds at its start, as a portal that is slow to start; with
"creation_fails" it makes no session, as a portal without a backend for global shortcuts. With
"binds_on_creation" it binds the shortcuts that a session is made with and answers BindShortcuts
with none, as KDE's portal of Plasma 5.27; "lists_after" holds the answers to ListShortcuts for that
many seconds, and with "list_fails" they are failures; "creates_after" holds the answers to
CreateSession so. With "closes_after" a portal lets go of a session that many seconds after its Close,
answers the Close only then, and forgets whichever session holds its name by then, also one made
under it meanwhile, as a portal that works on calls side by side may. The mock
method Press fires the newest session's shortcut, Rebind binds it to other keys as the desktop's own
settings may, and End closes that session as the desktop may.
"""

import time

import dbus
from dbusmock import MOCK_IFACE, mockobject
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
MAIN_OBJ = "/org/freedesktop/portal/desktop"
MAIN_IFACE = "org.freedesktop.portal.GlobalShortcuts"
SYSTEM_BUS = False

REQUEST_IFACE = "org.freedesktop.portal.Request"
SESSION_IFACE = "org.freedesktop.portal.Session"
REGISTRY_IFACE = "org.freedesktop.host.portal.Registry"


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({"version": dbus.UInt32(1)}, signature="sv"))
    mock.AddMethod(REGISTRY_IFACE, "Register", "sa{sv}", "", "")
    mock.chosen = parameters.get("chosen", "")
    mock.declined = parameters.get("declined", False)
    mock.binds_on_creation = parameters.get("binds_on_creation", False)
    mock.lists_after = parameters.get("lists_after", 0)
    mock.list_fails = parameters.get("list_fails", False)
    mock.creates_after = parameters.get("creates_after", 0)
    mock.creation_fails = parameters.get("creation_fails", False)
    mock.closes_after = parameters.get("closes_after", 0)
    mock.slow_sessions = {}
    mock.bound = {}
    mock.newest = None
    # Its name is on the bus already, so the calls wait for it.
    time.sleep(parameters.get("answers_after", 0))


def handle_path(kind, sender, token):
    return dbus.ObjectPath(f"{MAIN_OBJ}/{kind}/{sender[1:].replace('.', '_')}/{token}")


def respond(mock, path, results, response=0, after=0):
    """Answers the request after the reply to its call, as a portal does, or `after` s later."""

    def emit():
        answer = [dbus.UInt32(response), dbus.Dictionary(results, signature="sv")]
        mock._emit_signal(REQUEST_IFACE, "Response", "ua{sv}", answer, {"path": path})
        return False

    if after:
        GLib.timeout_add(int(after * 1000), emit)
    else:
        GLib.idle_add(emit)
    return path


class SlowlyClosedSession(dbus.service.Object):
    """A session whose Close the portal answers once it has let go of it, `closes_after` s later."""

    # What dbusmock's own lookup of methods reads, which then finds ours.
    interface = SESSION_IFACE
    methods = {}

    def __init__(self, mock, path):
        super().__init__(mock.bus_name, path)
        self.mock = mock
        self.path = path

    @dbus.service.method(SESSION_IFACE, async_callbacks=("reply", "error"))
    def Close(self, reply, error):
        self.mock.log("Close")
        # Its name is free at once, but what the portal knows by it goes only as the close ends.
        self.remove_from_connection()
        GLib.timeout_add(int(self.mock.closes_after * 1000), self.let_go, reply)

    def let_go(self, reply):
        forgotten = self.mock.slow_sessions.pop(self.path, None)
        if forgotten is not self and forgotten is not None:
            forgotten.remove_from_connection()
        self.mock.bound.pop(self.path, None)
        if self.mock.newest == self.path:
            self.mock.newest = None
        self.mock.log("Close answered")
        reply()
        return False


def bindings(mock, shortcuts):
    return [
        (
            name,
            dbus.Dictionary(
                {
                    "description": wanted["description"],
                    "trigger_description": mock.chosen or wanted["preferred_trigger"],
                },
                signature="sv",
            ),
        )
        for name, wanted in shortcuts
    ]


def listed(mock, session):
    return dbus.Array(mock.bound.get(session, []), signature="(sa{sv})")


@dbus.service.method(MAIN_IFACE, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
def CreateSession(self, options, sender=None):
    request = handle_path("request", sender, options["handle_token"])
    if self.creation_fails:
        return respond(self, request, {}, response=2)
    session = handle_path("session", sender, options["session_handle_token"])
    if self.closes_after:
        self.slow_sessions[session] = SlowlyClosedSession(self, session)
    else:
        # A session's name is free again once it is closed, and not before.
        close = ("Close", "", "", "self.RemoveObject(self.path)")
        self.AddObject(session, SESSION_IFACE, {}, [close])
    made_with = options.get("shortcuts", []) if self.binds_on_creation else []
    self.bound[session] = bindings(self, made_with)
    self.newest = session
    return respond(self, request, {"session_handle": session}, after=self.creates_after)


@dbus.service.method(
    MAIN_IFACE, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender"
)
def BindShortcuts(self, session, shortcuts, _parent, options, sender=None):
    request = handle_path("request", sender, options["handle_token"])
    if self.declined:
        return respond(self, request, {}, response=1)
    if self.binds_on_creation:
        return respond(self, request, {"shortcuts": dbus.Array([], signature="(sa{sv})")})
    self.bound[session] = bindings(self, shortcuts)
    return respond(self, request, {"shortcuts": listed(self, session)})


@dbus.service.method(MAIN_IFACE, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
def ListShortcuts(self, session, options, sender=None):
    request = handle_path("request", sender, options["handle_token"])
    if self.list_fails:
        return respond(self, request, {}, response=2, after=self.lists_after)
    return respond(self, request, {"shortcuts": listed(self, session)}, after=self.lists_after)


@dbus.service.method(MOCK_IFACE, in_signature="s", out_signature="")
def Press(self, name):
    # A portal that knows no session of ours tells of no press.
    if self.newest is None:
        return
    press = [self.newest, name, dbus.UInt64(0), dbus.Dictionary({}, signature="sv")]
    self._emit_signal(MAIN_IFACE, "Activated", "osta{sv}", press, {})


@dbus.service.method(MOCK_IFACE, in_signature="s", out_signature="")
def Rebind(self, keys):
    for _name, properties in self.bound[self.newest]:
        properties["trigger_description"] = keys
    changed = [self.newest, listed(self, self.newest)]
    self._emit_signal(MAIN_IFACE, "ShortcutsChanged", "oa(sa{sv})", changed, {})


@dbus.service.method(MOCK_IFACE, in_signature="", out_signature="")
def End(self):
    session = mockobject.objects[self.newest]
    session.EmitSignal(SESSION_IFACE, "Closed", "a{sv}", [dbus.Dictionary({}, signature="sv")])
    self.RemoveObject(self.newest)
