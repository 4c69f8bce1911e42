"""A stand-in for the BlueZ daemon on a private bus: one powered adapter,
one heart-rate belt with a Heart Rate service, a notifying measurement that
reads 00 48 and notifies 00 50 once subscribed, and a writable control
point. It owns the name org.bluez, so the player's probe finds it."""

import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
OM = "org.freedesktop.DBus.ObjectManager"
PROPS = "org.freedesktop.DBus.Properties"
ADAPTER = "/org/bluez/hci0"
DEVICE = ADAPTER + "/dev_AA_BB_CC_DD_EE_01"
SERVICE = DEVICE + "/service000a"
MEASUREMENT = SERVICE + "/char000b"
CONTROL = SERVICE + "/char000e"

objects = {
    ADAPTER: {"org.bluez.Adapter1": {"Address": "00:11:22:33:44:55", "Powered": True, "Discovering": False}},
    DEVICE: {"org.bluez.Device1": {"Address": "AA:BB:CC:DD:EE:01", "Name": "Belt", "RSSI": dbus.Int16(-58),
                                   "UUIDs": dbus.Array(["0000180d-0000-1000-8000-00805f9b34fb"], signature="s"),
                                   "Connected": False, "ServicesResolved": False}},
    SERVICE: {"org.bluez.GattService1": {"UUID": "0000180d-0000-1000-8000-00805f9b34fb", "Primary": True,
                                         "Device": dbus.ObjectPath(DEVICE)}},
    MEASUREMENT: {"org.bluez.GattCharacteristic1": {
        "UUID": "00002a37-0000-1000-8000-00805f9b34fb", "Service": dbus.ObjectPath(SERVICE),
        "Flags": dbus.Array(["read", "notify"], signature="s"), "Value": dbus.Array([], signature="y"),
        "Notifying": False}},
    CONTROL: {"org.bluez.GattCharacteristic1": {
        "UUID": "00002a39-0000-1000-8000-00805f9b34fb", "Service": dbus.ObjectPath(SERVICE),
        "Flags": dbus.Array(["write"], signature="s"), "Value": dbus.Array([], signature="y"),
        "Notifying": False}},
}


class Thing(dbus.service.Object):
    def __init__(self, path):
        super().__init__(bus, path)
        self.path = path

    def changed(self, interface, values):
        objects[self.path][interface].update(values)
        self.PropertiesChanged(interface, values, dbus.Array([], signature="s"))

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return objects[self.path][interface][name]


class Root(dbus.service.Object):
    @dbus.service.method(OM, out_signature="a{oa{sa{sv}}}")
    def GetManagedObjects(self):
        return objects


class Adapter(Thing):
    @dbus.service.method("org.bluez.Adapter1", in_signature="a{sv}")
    def SetDiscoveryFilter(self, f):
        pass

    @dbus.service.method("org.bluez.Adapter1")
    def StartDiscovery(self):
        self.changed("org.bluez.Adapter1", {"Discovering": True})
        GLib.timeout_add(50, lambda: device.changed("org.bluez.Device1", {"RSSI": dbus.Int16(-61)}) and False)

    @dbus.service.method("org.bluez.Adapter1")
    def StopDiscovery(self):
        self.changed("org.bluez.Adapter1", {"Discovering": False})


class Device(Thing):
    @dbus.service.method("org.bluez.Device1")
    def Connect(self):
        self.changed("org.bluez.Device1", {"Connected": True, "ServicesResolved": True})

    @dbus.service.method("org.bluez.Device1")
    def Disconnect(self):
        self.changed("org.bluez.Device1", {"Connected": False})


class Characteristic(Thing):
    @dbus.service.method("org.bluez.GattCharacteristic1", in_signature="a{sv}", out_signature="ay")
    def ReadValue(self, options):
        return dbus.Array([0x00, 0x48], signature="y")

    @dbus.service.method("org.bluez.GattCharacteristic1", in_signature="aya{sv}")
    def WriteValue(self, value, options):
        objects[self.path]["org.bluez.GattCharacteristic1"]["Value"] = value
        print("written %s %s %s" % (self.path.rsplit("/", 1)[1], bytes(value).hex(), options.get("type", "")),
              flush=True)

    @dbus.service.method("org.bluez.GattCharacteristic1")
    def StartNotify(self):
        self.changed("org.bluez.GattCharacteristic1", {"Notifying": True})
        GLib.timeout_add(50, lambda: self.changed("org.bluez.GattCharacteristic1",
                                                  {"Value": dbus.Array([0x00, 0x50], signature="y")}) and False)

    @dbus.service.method("org.bluez.GattCharacteristic1")
    def StopNotify(self):
        self.changed("org.bluez.GattCharacteristic1", {"Notifying": False})


root = Root(bus, "/")
adapter = Adapter(ADAPTER)
device = Device(DEVICE)
Thing(SERVICE)
Characteristic(MEASUREMENT)
Characteristic(CONTROL)
name = dbus.service.BusName("org.bluez", bus)
print("ready", flush=True)
GLib.MainLoop().run()
