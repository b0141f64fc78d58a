#!/usr/bin/python3
"""A mock of BlueZ on a D-Bus bus, for tests of the BlueZ backend.

It owns org.bluez and exports what BlueZ documents: the object manager at "/", adapters
(org.bluez.Adapter1), devices (org.bluez.Device1, org.bluez.Battery1) and, once a device is
connected, its GATT services, characteristics and descriptors (org.bluez.GattService1,
GattCharacteristic1, GattDescriptor1), each with org.freedesktop.DBus.Properties.

Usage: mock_bluez.py --address BUS_ADDRESS --world WORLD.json

The world file (JSON):
  { "adapters": [ { "name": "hci0", "address": "00:1A:7D:DA:71:01", "powered": true,
                   "present": true } ],
    "devices": [ {
      "address": "C4:7C:8D:6A:11:01", "addressType": "random", "name": "PULSR 1A2B",
      "rssi": -52, "advertising": true, "known": false, "uuids": ["180D"],
      "manufacturerData": { "3421": "0102" }, "serviceData": { "180D": "07" }, "battery": 87,
      "failConnects": 0, "failConnectsWith": "Failed", "connectError": null,
      "dropGattOnDisconnect": false,
      "resolveEarly": false,
      "services": [ { "uuid": "180D", "characteristics": [
        { "uuid": "2A37", "flags": ["notify"], "value": "0048",
          "notify": { "everyMs": 100, "values": ["0048", "004A"] } } ] } ],
      "answers": [ { "written": "2A39", "prefix": "01", "notify": "2A39", "value": "0101",
                     "afterMs": 20 } ] } ] }
Company identifiers are hex text; UUIDs of 4 or 8 hex digits are on the Bluetooth base. A device
is heard through the first adapter, or through those its "adapters" names (one device in range of
two adapters is one object under each; while it is connected through one it advertises to
none). A device that is not "known" appears when discovery (with a matching filter) starts. The first
"failConnects" connects are refused with the error "failConnectsWith" (the device stays
unconnected whatever the error says).

Commands on standard input, one per line, each answered "ok <command>" on standard output:
  drop ADDRESS         the link drops (the device stays in range)
  power on|off         the first adapter's Powered property (off ends its links)
  adapter remove|add [NAME]   an adapter (the first one present, or the first of the world)
                       goes away (with its devices, as a USB adapter pulled) or comes (back)
  battery ADDRESS N    the battery percentage changes
  advertise ADDRESS on|off
  values ADDRESS UUID HEX[,HEX...]   what the characteristic's notification script sends from now on
Events on standard output: "ready", "filter <uuids|-> <transport> <duplicate> ADAPTER",
"discovery on|off ADAPTER", "connect ADDRESS ADAPTER", "connected ADDRESS ADAPTER",
"disconnected ADDRESS ADAPTER",
"write ADDRESS UUID request|command HEX", "notify on|off ADDRESS UUID".
"""

import argparse
import json
import sys

import dbus
import dbus.bus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BASE_SUFFIX = "-0000-1000-8000-00805f9b34fb"
PROPERTIES = "org.freedesktop.DBus.Properties"
OBJECT_MANAGER = "org.freedesktop.DBus.ObjectManager"
ADAPTER = "org.bluez.Adapter1"
DEVICE = "org.bluez.Device1"
BATTERY = "org.bluez.Battery1"
SERVICE = "org.bluez.GattService1"
CHARACTERISTIC = "org.bluez.GattCharacteristic1"
DESCRIPTOR = "org.bluez.GattDescriptor1"


def full_uuid(text):
    text = text.lower()
    if len(text) == 4:
        return "0000" + text + BASE_SUFFIX
    if len(text) == 8:
        return text + BASE_SUFFIX
    return text


def byte_array(hex_text):
    return dbus.Array([dbus.Byte(b) for b in bytes.fromhex(hex_text or "")], signature="y")


def emit(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def bluez_error(name, message=""):
    return dbus.exceptions.DBusException(message, name="org.bluez.Error." + name)


class MockObject(dbus.service.Object):
    """An exported object with properties per interface."""

    def __init__(self, mock, path):
        self.mock = mock
        self.path = path
        self.props = {}
        dbus.service.Object.__init__(self, mock.bus, path)

    def interfaces(self):
        return dbus.Dictionary(
            {iface: dbus.Dictionary(props, signature="sv") for iface, props in self.props.items()},
            signature="sa{sv}")

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        try:
            return self.props[interface][name]
        except KeyError:
            raise dbus.exceptions.DBusException(
                "No such property", name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary(self.props.get(interface, {}), signature="sv")

    @dbus.service.method(PROPERTIES, in_signature="ssv")
    def Set(self, interface, name, value):
        if interface == ADAPTER and name == "Powered":
            self.mock.set_powered(bool(value))
            return
        raise bluez_error("NotPermitted", "Property is read-only")

    @dbus.service.signal(PROPERTIES, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    def change(self, interface, **changes):
        self.props[interface].update(changes)
        self.PropertiesChanged(interface, dbus.Dictionary(changes, signature="sv"),
                               dbus.Array([], signature="s"))

    def invalidate(self, interface, name):
        if name in self.props[interface]:
            del self.props[interface][name]
            self.PropertiesChanged(interface, dbus.Dictionary({}, signature="sv"),
                                   dbus.Array([name], signature="s"))


class Root(dbus.service.Object):
    def __init__(self, mock):
        self.mock = mock
        dbus.service.Object.__init__(self, mock.bus, "/")

    @dbus.service.method(OBJECT_MANAGER, out_signature="a{oa{sa{sv}}}")
    def GetManagedObjects(self):
        return dbus.Dictionary({obj.path: obj.interfaces() for obj in self.mock.exported()},
                               signature="oa{sa{sv}}")

    @dbus.service.signal(OBJECT_MANAGER, signature="oa{sa{sv}}")
    def InterfacesAdded(self, path, interfaces):
        pass

    @dbus.service.signal(OBJECT_MANAGER, signature="oas")
    def InterfacesRemoved(self, path, interfaces):
        pass


class Adapter(MockObject):
    def __init__(self, mock, config):
        self.name = config.get("name", "hci0")
        MockObject.__init__(self, mock, "/org/bluez/" + self.name)
        self.config = config
        self.filter = {}
        self.props[ADAPTER] = {
            "Address": dbus.String(config["address"]),
            "Name": dbus.String("mock"),
            "Alias": dbus.String("mock"),
            "Powered": dbus.Boolean(config.get("powered", True)),
            "Discovering": dbus.Boolean(False),
            "Discoverable": dbus.Boolean(False),
            "Pairable": dbus.Boolean(True),
            "UUIDs": dbus.Array([], signature="s"),
        }

    def powered(self):
        return bool(self.props[ADAPTER]["Powered"])

    def discovering(self):
        return bool(self.props[ADAPTER]["Discovering"])

    @dbus.service.method(ADAPTER, in_signature="a{sv}")
    def SetDiscoveryFilter(self, options):
        checked = {}
        for key, value in options.items():
            if key == "UUIDs" and isinstance(value, dbus.Array) and all(
                    isinstance(u, dbus.String) for u in value):
                checked[key] = [full_uuid(str(u)) for u in value]
            elif key == "Transport" and isinstance(value, dbus.String) and value in (
                    "auto", "bredr", "le"):
                checked[key] = str(value)
            elif key == "DuplicateData" and isinstance(value, dbus.Boolean):
                checked[key] = bool(value)
            elif key == "RSSI" and isinstance(value, dbus.Int16):
                checked[key] = int(value)
            else:
                raise bluez_error("InvalidArguments", "Invalid filter entry " + key)
        self.filter = checked
        emit("filter %s %s %s %s" % (",".join(checked.get("UUIDs", [])) or "-",
                                     checked.get("Transport", "auto"),
                                     str(checked.get("DuplicateData", True)).lower(), self.name))

    @dbus.service.method(ADAPTER)
    def StartDiscovery(self):
        if not self.powered():
            raise bluez_error("NotReady", "Resource Not Ready")
        if self.discovering():
            raise bluez_error("InProgress", "Operation already in progress")
        self.change(ADAPTER, Discovering=dbus.Boolean(True))
        emit("discovery on " + self.name)
        self.mock.advertise_tick()

    @dbus.service.method(ADAPTER)
    def StopDiscovery(self):
        if not self.discovering():
            raise bluez_error("Failed", "No discovery started")
        self.stop_discovery()

    def stop_discovery(self):
        self.change(ADAPTER, Discovering=dbus.Boolean(False))
        for device in self.mock.devices.values():
            if device.exported:
                device.invalidate(DEVICE, "RSSI")
        emit("discovery off " + self.name)

    @dbus.service.method(ADAPTER, in_signature="o")
    def RemoveDevice(self, path):
        for device in self.mock.devices.values():
            if device.path == path and device.exported:
                device.disconnect_link()
                self.mock.unexport_device(device)
                return
        raise bluez_error("DoesNotExist", "Does Not Exist")

    @dbus.service.method(ADAPTER, out_signature="as")
    def GetDiscoveryFilters(self):
        return ["UUIDs", "RSSI", "Pathloss", "Transport", "DuplicateData", "Discoverable",
                "Pattern"]

    def matches(self, device):
        wanted = self.filter.get("UUIDs")
        if not wanted:
            return True
        offered = set(device.uuids) | set(device.service_data.keys())
        return bool(offered & set(wanted))


class Device(MockObject):
    def __init__(self, mock, adapter, config):
        address = config["address"].upper()
        MockObject.__init__(self, mock, adapter.path + "/dev_" + address.replace(":", "_"))
        self.adapter = adapter
        self.config = config
        self.address = address
        self.rssi = int(config.get("rssi", -60))
        self.rssi_toggle = False
        self.advertising = config.get("advertising", True)
        self.exported = False
        self.failures_left = int(config.get("failConnects", 0))
        self.uuids = [full_uuid(u) for u in config.get("uuids", [])]
        self.service_data = {full_uuid(u): v for u, v in config.get("serviceData", {}).items()}
        self.gatt = []  # exported GATT objects
        props = {
            "Address": dbus.String(address),
            "AddressType": dbus.String(config.get("addressType", "public")),
            "Alias": dbus.String(config.get("name", address.replace(":", "-"))),
            "Paired": dbus.Boolean(False),
            "Trusted": dbus.Boolean(False),
            "Blocked": dbus.Boolean(False),
            "Connected": dbus.Boolean(False),
            "ServicesResolved": dbus.Boolean(False),
            "Adapter": dbus.ObjectPath(adapter.path),
            "UUIDs": dbus.Array(self.uuids, signature="s"),
        }
        if "name" in config:
            props["Name"] = dbus.String(config["name"])
        if "manufacturerData" in config:
            props["ManufacturerData"] = dbus.Dictionary(
                {dbus.UInt16(int(k, 16)): byte_array(v)
                 for k, v in config["manufacturerData"].items()}, signature="qv")
        if self.service_data:
            props["ServiceData"] = dbus.Dictionary(
                {k: byte_array(v) for k, v in self.service_data.items()}, signature="sv")
        self.props[DEVICE] = props
        if "battery" in config:
            self.props[BATTERY] = {"Percentage": dbus.Byte(int(config["battery"]))}

    def connected(self):
        return bool(self.props[DEVICE]["Connected"])

    def where(self):
        return self.address + " " + self.adapter.name

    def next_rssi(self):
        # Alternates by one dBm so that every advertisement changes the property.
        self.rssi_toggle = not self.rssi_toggle
        return dbus.Int16(self.rssi - (1 if self.rssi_toggle else 0))

    @dbus.service.method(DEVICE, async_callbacks=("reply", "error"))
    def Connect(self, reply, error):
        emit("connect " + self.where())
        if not self.adapter.powered():
            error(bluez_error("NotReady", "Resource Not Ready"))
            return
        if self.connected():
            error(bluez_error("AlreadyConnected", "Already Connected"))
            return
        def refuse(name, message):
            error(bluez_error(name, message))
            return False
        if self.config.get("connectError"):
            GLib.timeout_add(20, refuse, self.config["connectError"], "refused")
            return
        if self.failures_left > 0:
            self.failures_left -= 1
            GLib.timeout_add(50, refuse, self.config.get("failConnectsWith", "Failed"),
                             "le-connection-abort-by-local")
            return

        def up():
            if not self.adapter.powered() or not self.exported:
                error(bluez_error("Failed", "le-connection-abort-by-local"))
                return False
            self.change(DEVICE, Connected=dbus.Boolean(True))
            reply()
            emit("connected " + self.where())
            GLib.timeout_add(20, self.resolve)
            return False
        GLib.timeout_add(30, up)

    def resolve(self):
        if not self.connected():
            return False
        if self.config.get("resolveEarly"):
            # Not as BlueZ does: resolved first, the objects later.
            self.change(DEVICE, ServicesResolved=dbus.Boolean(True))
            GLib.timeout_add(300, self.export_late)
            return False
        if not self.gatt:
            self.mock.export_gatt(self)
        self.change(DEVICE, ServicesResolved=dbus.Boolean(True))
        return False

    def export_late(self):
        if self.connected() and not self.gatt:
            self.mock.export_gatt(self)
        return False

    @dbus.service.method(DEVICE)
    def Disconnect(self):
        self.disconnect_link()

    @dbus.service.method(DEVICE)
    def Pair(self):
        raise bluez_error("NotSupported", "Operation is not supported")

    def disconnect_link(self):
        if not self.connected():
            return
        for obj in self.gatt:
            if isinstance(obj, Characteristic):
                obj.stop_notify()
        self.change(DEVICE, ServicesResolved=dbus.Boolean(False))
        self.change(DEVICE, Connected=dbus.Boolean(False))
        emit("disconnected " + self.where())
        if self.config.get("dropGattOnDisconnect"):
            self.mock.unexport_gatt(self)


class Service(MockObject):
    def __init__(self, mock, device, handle, config):
        MockObject.__init__(self, mock, "%s/service%04x" % (device.path, handle))
        self.props[SERVICE] = {
            "UUID": dbus.String(full_uuid(config["uuid"])),
            "Primary": dbus.Boolean(True),
            "Device": dbus.ObjectPath(device.path),
            "Includes": dbus.Array([], signature="o"),
            "Handle": dbus.UInt16(handle),
        }


class Characteristic(MockObject):
    def __init__(self, mock, device, service, handle, config):
        MockObject.__init__(self, mock, "%s/char%04x" % (service.path, handle))
        self.device = device
        self.config = config
        self.uuid = full_uuid(config["uuid"])
        self.flags = config.get("flags", [])
        self.script_index = 0
        self.timer = None
        self.props[CHARACTERISTIC] = {
            "UUID": dbus.String(self.uuid),
            "Service": dbus.ObjectPath(service.path),
            "Value": byte_array(config.get("value", "")),
            "Notifying": dbus.Boolean(False),
            "Flags": dbus.Array(self.flags, signature="s"),
            "Handle": dbus.UInt16(handle),
            "MTU": dbus.UInt16(23),
        }

    def notifying(self):
        return bool(self.props[CHARACTERISTIC]["Notifying"])

    def check_connected(self):
        if not self.device.connected():
            raise bluez_error("Failed", "Not connected")

    @dbus.service.method(CHARACTERISTIC, in_signature="a{sv}", out_signature="ay")
    def ReadValue(self, options):
        self.check_connected()
        if "read" not in self.flags:
            raise bluez_error("NotPermitted", "Read not permitted")
        value = self.props[CHARACTERISTIC]["Value"]
        # As BlueZ does: the value read is signalled before the answer.
        self.change(CHARACTERISTIC, Value=value)
        return value

    @dbus.service.method(CHARACTERISTIC, in_signature="aya{sv}")
    def WriteValue(self, value, options):
        self.check_connected()
        kind = str(options.get("type", "request"))
        if kind == "command" and "write-without-response" not in self.flags:
            raise bluez_error("NotSupported", "Operation is not supported")
        if kind != "command" and "write" not in self.flags:
            raise bluez_error("NotPermitted", "Write not permitted")
        data = bytes(value)
        emit("write %s %s %s %s" % (self.device.address, self.uuid, kind, data.hex()))
        for rule in self.device.config.get("answers", []):
            if full_uuid(rule["written"]) != self.uuid:
                continue
            if not data.startswith(bytes.fromhex(rule.get("prefix", ""))):
                continue
            target = self.mock.characteristic(self.device, full_uuid(rule["notify"]))
            if target is not None:
                GLib.timeout_add(int(rule.get("afterMs", 0)),
                                 lambda t=target, v=rule["value"]: t.notify(byte_array(v)))

    def notify(self, value):
        if self.device.connected() and self.notifying():
            self.change(CHARACTERISTIC, Value=value)
        return False

    @dbus.service.method(CHARACTERISTIC)
    def StartNotify(self):
        self.check_connected()
        if "notify" not in self.flags and "indicate" not in self.flags:
            raise bluez_error("NotSupported", "Operation is not supported")
        if self.notifying():
            return
        self.change(CHARACTERISTIC, Notifying=dbus.Boolean(True))
        emit("notify on %s %s" % (self.device.address, self.uuid))
        script = self.config.get("notify")
        if script and script.get("values"):
            self.timer = GLib.timeout_add(int(script.get("everyMs", 1000)), self.script_tick)

    def script_tick(self):
        if not self.device.connected() or not self.notifying():
            self.timer = None
            return False
        values = self.config["notify"]["values"]
        self.change(CHARACTERISTIC, Value=byte_array(values[self.script_index % len(values)]))
        self.script_index += 1
        return True

    @dbus.service.method(CHARACTERISTIC)
    def StopNotify(self):
        if not self.notifying():
            raise bluez_error("Failed", "No notify session started")
        self.stop_notify()

    def stop_notify(self):
        if self.timer is not None:
            GLib.source_remove(self.timer)
            self.timer = None
        if self.notifying():
            self.change(CHARACTERISTIC, Notifying=dbus.Boolean(False))
            emit("notify off %s %s" % (self.device.address, self.uuid))


class Descriptor(MockObject):
    def __init__(self, mock, characteristic, handle, uuid):
        MockObject.__init__(self, mock, "%s/desc%04x" % (characteristic.path, handle))
        self.props[DESCRIPTOR] = {
            "UUID": dbus.String(full_uuid(uuid)),
            "Characteristic": dbus.ObjectPath(characteristic.path),
            "Value": byte_array(""),
            "Flags": dbus.Array([], signature="s"),
            "Handle": dbus.UInt16(handle),
        }


class Mock:
    def __init__(self, bus, world):
        self.bus = bus
        self.world = world
        self.root = Root(self)
        self.adapters = []
        self.devices = {}  # by object path
        for config in world.get("adapters", []):
            if config.get("present", True):
                self.add_adapter(config)
        GLib.timeout_add(200, self.advertise_tick_repeating)

    def exported(self):
        out = list(self.adapters)
        for device in self.devices.values():
            if device.exported:
                out.append(device)
                out.extend(device.gatt)
        return out

    def add_adapter(self, config):
        adapter = Adapter(self, config)
        self.adapters.append(adapter)
        self.root.InterfacesAdded(adapter.path, adapter.interfaces())
        first = self.world["adapters"][0].get("name", "hci0")
        for device_config in self.world.get("devices", []):
            names = device_config.get("adapters", [device_config.get("adapter", first)])
            if adapter.name not in names:
                continue
            device = Device(self, adapter, device_config)
            self.devices[device.path] = device
            if device_config.get("known"):
                self.export_device(device)

    def remove_adapter(self, name=None):
        adapter = next((a for a in self.adapters if name is None or a.name == name), None)
        if adapter is None:
            return False
        self.adapters.remove(adapter)
        for path, device in list(self.devices.items()):
            if device.adapter is adapter:
                device.disconnect_link()
                if device.exported:
                    self.unexport_device(device)
                device.remove_from_connection()
                del self.devices[path]
        adapter.remove_from_connection()
        self.root.InterfacesRemoved(adapter.path, [ADAPTER])
        return True

    def named(self, address):
        """Every object of the device with this address (one per adapter that hears it)."""
        return [d for d in self.devices.values() if d.address == address.upper()]

    def linked_elsewhere(self, device):
        return any(d is not device and d.connected() for d in self.named(device.address))

    def export_device(self, device):
        device.exported = True
        self.root.InterfacesAdded(device.path, device.interfaces())

    def unexport_device(self, device):
        self.unexport_gatt(device)
        device.exported = False
        self.root.InterfacesRemoved(device.path, list(device.props.keys()))

    def export_gatt(self, device):
        handle = 0x000a
        for service_config in device.config.get("services", []):
            service = Service(self, device, handle, service_config)
            handle += 1
            device.gatt.append(service)
            for char_config in service_config.get("characteristics", []):
                handle += 1  # the declaration, then the value
                characteristic = Characteristic(self, device, service, handle, char_config)
                handle += 1
                device.gatt.append(characteristic)
                if "notify" in characteristic.flags or "indicate" in characteristic.flags:
                    device.gatt.append(Descriptor(self, characteristic, handle, "2902"))
                    handle += 1
            handle = (handle + 0x10) & ~0x0f
        for obj in device.gatt:
            self.root.InterfacesAdded(obj.path, obj.interfaces())

    def unexport_gatt(self, device):
        for obj in reversed(device.gatt):
            if isinstance(obj, Characteristic):
                obj.stop_notify()
            obj.remove_from_connection()
            self.root.InterfacesRemoved(obj.path, list(obj.props.keys()))
        device.gatt = []

    def characteristic(self, device, uuid):
        for obj in device.gatt:
            if isinstance(obj, Characteristic) and obj.uuid == uuid:
                return obj
        return None

    def advertise_tick_repeating(self):
        self.advertise_tick()
        return True

    def advertise_tick(self):
        for device in self.devices.values():
            adapter = device.adapter
            if not (adapter.powered() and adapter.discovering() and device.advertising):
                continue
            if device.connected() or self.linked_elsewhere(device) or not adapter.matches(device):
                continue
            if not device.exported:
                device.props[DEVICE]["RSSI"] = device.next_rssi()
                self.export_device(device)
            else:
                device.change(DEVICE, RSSI=device.next_rssi())

    def set_powered(self, powered):
        adapter = self.adapters[0]
        if not powered:
            for device in self.devices.values():
                if device.adapter is adapter:
                    device.disconnect_link()
            if adapter.discovering():
                adapter.stop_discovery()
        adapter.change(ADAPTER, Powered=dbus.Boolean(powered))

    def command(self, line):
        words = line.split()
        if not words:
            return
        devices = self.named(words[1]) if len(words) > 1 else []
        configs = {a.get("name", "hci0"): a for a in self.world.get("adapters", [])}
        present = {a.name for a in self.adapters}
        if words[0] == "drop" and len(words) == 2 and devices:
            for device in devices:
                device.disconnect_link()
        elif words[0] == "power" and len(words) == 2 and self.adapters:
            self.set_powered(words[1] == "on")
        elif words[0] == "adapter" and words[1:2] == ["remove"] and len(words) <= 3 and (
                self.remove_adapter(words[2] if len(words) == 3 else None)):
            pass
        elif words[0] == "adapter" and words[1:2] == ["add"] and len(words) <= 3 and (
                (words[2] if len(words) == 3 else self.world["adapters"][0].get("name", "hci0"))
                in configs.keys() - present):
            self.add_adapter(configs[words[2] if len(words) == 3 else
                                     self.world["adapters"][0].get("name", "hci0")])
        elif words[0] == "battery" and len(words) == 3 and devices:
            for device in devices:
                if BATTERY in device.props:
                    device.change(BATTERY, Percentage=dbus.Byte(int(words[2])))
        elif words[0] == "advertise" and len(words) == 3 and devices:
            for device in devices:
                device.advertising = words[2] == "on"
        elif words[0] == "values" and len(words) == 4 and devices:
            device = devices[0]  # one configuration for all its objects
            for service in device.config.get("services", []):
                for char in service.get("characteristics", []):
                    if full_uuid(char["uuid"]) == full_uuid(words[2]) and "notify" in char:
                        char["notify"]["values"] = words[3].split(",")
        else:
            emit("unknown " + line)
            return
        emit("ok " + line)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--world", required=True)
    args = parser.parse_args()
    with open(args.world) as f:
        world = json.load(f)

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(args.address)
    mock = Mock(bus, world)
    name = dbus.service.BusName("org.bluez", bus)  # noqa: F841 (kept while running)
    loop = GLib.MainLoop()

    def on_input(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        mock.command(line.strip())
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    emit("ready")
    loop.run()


if __name__ == "__main__":
    main()
