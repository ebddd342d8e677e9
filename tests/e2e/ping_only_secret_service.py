"""A Secret Service that answers a ping and nothing else: it owns org.freedesktop.secrets on the session bus of
DBUS_SESSION_BUS_ADDRESS, the bus library answers org.freedesktop.DBus.Peer.Ping for it, and every other call to
it is taken and never answered, as a keyring daemon that hangs does."""

import dbus
import dbus.lowlevel
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    held = []

    def swallow(_, message):
        if isinstance(message, dbus.lowlevel.MethodCallMessage):
            held.append(message)  # kept, so it is never answered, not even with an error
            return dbus.lowlevel.HANDLER_RESULT_HANDLED
        return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED

    bus.add_message_filter(swallow)
    name = dbus.service.BusName("org.freedesktop.secrets", bus)
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
