#!/usr/bin/python3
"""A stand-in for kwalletd6 on the session bus: the org.kde.KWallet methods
the credential store calls, with their D-Bus signatures, over an in-memory
wallet. Run with Debian's python3 (python3-dbus, python3-gi)."""

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

IFACE = "org.kde.KWallet"


class KWallet(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/modules/kwalletd6")
        self.folders = {}
        self.handles = {}

    def _check(self, handle, appid):
        if self.handles.get(int(handle)) != appid:
            raise dbus.exceptions.DBusException("invalid handle", name="org.kde.KWallet.Error")

    @dbus.service.method(IFACE, in_signature="", out_signature="b")
    def isEnabled(self):
        return True

    @dbus.service.method(IFACE, in_signature="", out_signature="s")
    def networkWallet(self):
        return "kdewallet"

    @dbus.service.method(IFACE, in_signature="sxs", out_signature="i")
    def open(self, wallet, wid, appid):
        if wallet != "kdewallet":
            return -1
        handle = len(self.handles) + 1
        self.handles[handle] = appid
        return handle

    @dbus.service.method(IFACE, in_signature="iss", out_signature="b")
    def hasFolder(self, handle, folder, appid):
        self._check(handle, appid)
        return folder in self.folders

    @dbus.service.method(IFACE, in_signature="iss", out_signature="b")
    def createFolder(self, handle, folder, appid):
        self._check(handle, appid)
        self.folders.setdefault(folder, {})
        return True

    @dbus.service.method(IFACE, in_signature="isss", out_signature="b")
    def hasEntry(self, handle, folder, key, appid):
        self._check(handle, appid)
        return key in self.folders.get(folder, {})

    @dbus.service.method(IFACE, in_signature="isss", out_signature="s")
    def readPassword(self, handle, folder, key, appid):
        self._check(handle, appid)
        return self.folders.get(folder, {}).get(key, "")

    @dbus.service.method(IFACE, in_signature="issss", out_signature="i")
    def writePassword(self, handle, folder, key, value, appid):
        self._check(handle, appid)
        if folder not in self.folders:
            return -1
        self.folders[folder][key] = value
        return 0

    @dbus.service.method(IFACE, in_signature="isss", out_signature="i")
    def removeEntry(self, handle, folder, key, appid):
        self._check(handle, appid)
        return 0 if self.folders.get(folder, {}).pop(key, None) is not None else -1

    # For the test: what the wallet holds.
    @dbus.service.method("test.Dump", in_signature="", out_signature="s")
    def Dump(self):
        import json
        return json.dumps(self.folders, sort_keys=True)


if __name__ == "__main__":
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName("org.kde.kwalletd6", bus)
    wallet = KWallet(bus)
    GLib.MainLoop().run()
