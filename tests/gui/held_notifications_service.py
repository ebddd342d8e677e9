"""A notification service that takes Notify calls and answers none of them until told to: the service a hung
desktop shell or notification daemon presents. GetCapabilities answers at once, as it does on such desktops.

On the session bus of DBUS_SESSION_BUS_ADDRESS it owns org.freedesktop.Notifications, and answers the test on
com.corvane.Test at /held: Held() is how many Notify calls it holds unanswered, Calls() every Notify's summary and
body so far, Release() answers every held call (ids 1, 2, ...) and from then on answers at once."""

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.held = []
        self.calls = []
        self.answering = False
        self.next_id = 1

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u", async_callbacks=("reply", "error"))
    def Notify(self, app_name, replaces_id, icon, summary, body, actions, hints, timeout, reply, error):
        self.calls.append((str(summary), str(body)))
        if self.answering:
            self.answer(reply)
        else:
            self.held.append(reply)

    def answer(self, reply):
        reply(dbus.UInt32(self.next_id))
        self.next_id += 1


class Control(dbus.service.Object):
    def __init__(self, bus, notifications):
        super().__init__(bus, "/held")
        self.notifications = notifications

    @dbus.service.method("com.corvane.Test", in_signature="", out_signature="u")
    def Held(self):
        return len(self.notifications.held)

    @dbus.service.method("com.corvane.Test", in_signature="", out_signature="a(ss)")
    def Calls(self):
        return self.notifications.calls

    @dbus.service.method("com.corvane.Test", in_signature="", out_signature="")
    def Release(self):
        held, self.notifications.held = self.notifications.held, []
        self.notifications.answering = True
        for reply in held:
            self.notifications.answer(reply)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    notifications = Notifications(bus)
    control = Control(bus, notifications)
    name = dbus.service.BusName(NAME, bus)
    GLib.MainLoop().run()
    del name, control


if __name__ == "__main__":
    main()
