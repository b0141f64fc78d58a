#include "ant_lib/usb/USBDeviceHandle.h"

#include <cstdio>
#include <cstring>

#include "ant_lib/usb/USBDeviceHandleLibusb.h"
#include "ant_lib/usb/USBDeviceHandleSI.h"

USBDeviceList<const USBDevice*> USBDeviceHandle::GetAllDevices(uint32_t kindMask) {
    USBDeviceList<const USBDevice*> all;
    if (kindMask & DEVICE_TYPE_SI) {
        const auto ttys = USBDeviceHandleSI::GetAllDevices();
        all.KeepAlive(ttys.Owners());
        for (uint32_t i = 0; i < ttys.GetSize(); ++i) {
            if (SiDeviceMatch(ttys[i]))
                all.Add(ttys[i]);
        }
    }
    // Each vendor stick stands once, under the kind its product id gives it.
    if (kindMask & DEVICE_TYPE_SI_IOKIT) {
        const auto bridged = USBDeviceHandleSILibusb::GetAllDevices();
        all.KeepAlive(bridged.Owners());
        for (uint32_t i = 0; i < bridged.GetSize(); ++i) {
            if (IOKitDeviceMatch(bridged[i]) && bridged[i]->GetDeviceType() == DEVICE_TYPE_SI_IOKIT)
                all.Add(bridged[i]);
        }
    }
    if (kindMask & DEVICE_TYPE_IOKIT) {
        const auto bulk = USBDeviceHandleLibusb::GetAllDevices();
        all.KeepAlive(bulk.Owners());
        for (uint32_t i = 0; i < bulk.GetSize(); ++i) {
            if (IOKitDeviceMatch(bulk[i]) && bulk[i]->GetDeviceType() == DEVICE_TYPE_IOKIT)
                all.Add(bulk[i]);
        }
    }
    return all;
}

USBDeviceList<const USBDevice*> USBDeviceHandle::GetAvailableDevices(uint32_t kindMask) {
    USBDeviceList<const USBDevice*> available;
    if (kindMask & DEVICE_TYPE_SI) {
        const auto ttys = USBDeviceHandleSI::GetAvailableDevices();
        available.KeepAlive(ttys.Owners());
        for (uint32_t i = 0; i < ttys.GetSize(); ++i) {
            if (SiDeviceMatch(ttys[i]))
                available.Add(ttys[i]);
        }
    }
    if (kindMask & DEVICE_TYPE_SI_IOKIT) {
        const auto bridged = USBDeviceHandleSILibusb::GetAllDevices();
        available.KeepAlive(bridged.Owners());
        for (uint32_t i = 0; i < bridged.GetSize(); ++i) {
            const USBDeviceLibusb* record = bridged[i];
            if (IOKitDeviceMatch(record) && record->GetDeviceType() == DEVICE_TYPE_SI_IOKIT &&
                USBDeviceHandleSILibusb::CanOpenDevice(record))
                available.Add(record);
        }
    }
    if (kindMask & DEVICE_TYPE_IOKIT) {
        const auto bulk = USBDeviceHandleLibusb::GetAllDevices();
        available.KeepAlive(bulk.Owners());
        for (uint32_t i = 0; i < bulk.GetSize(); ++i) {
            const USBDeviceLibusb* record = bulk[i];
            if (IOKitDeviceMatch(record) && record->GetDeviceType() == DEVICE_TYPE_IOKIT &&
                USBDeviceHandleLibusb::CanOpenDevice(record))
                available.Add(record);
        }
    }
    return available;
}

bool USBDeviceHandle::SiDeviceMatch(const USBDevice* record) {
    if (record == nullptr || record->GetDeviceType() != DEVICE_TYPE_SI)
        return false;
    // Linux names the tty after its driver, not the stick, so the vendor id tells ANT sticks
    // apart; the callout name of the macOS driver is still recognised.
    const auto* si = static_cast<const USBDeviceSI*>(record);
    return si->GetVid() == USB_ANT_VID ||
           std::strstr(si->GetCalloutPath(), "ANTUSBStick.slabvcp") != nullptr;
}

bool USBDeviceHandle::IOKitDeviceMatch(const USBDevice* record) {
    return record != nullptr && record->GetVid() == USB_ANT_VID;
}

bool USBDeviceHandle::Open(const USBDevice& record, std::unique_ptr<USBDeviceHandle>& handle,
                           uint32_t baud) {
    if (record.GetDeviceType() == DEVICE_TYPE_SI) {
        return USBDeviceHandleSI::Open(static_cast<const USBDeviceSI&>(record), handle, baud);
    }
    if (record.GetDeviceType() == DEVICE_TYPE_SI_IOKIT) {
        return USBDeviceHandleSILibusb::Open(static_cast<const USBDeviceLibusb&>(record), handle,
                                             baud);
    }
    if (record.GetDeviceType() == DEVICE_TYPE_IOKIT) {
        return USBDeviceHandleLibusb::Open(static_cast<const USBDeviceLibusb&>(record), handle);
    }
    handle.reset();
    return false;
}

bool USBDeviceHandle::Close(std::unique_ptr<USBDeviceHandle>& handle, int8_t reset) {
    if (!handle)
        return false;
    if (handle->GetDevice().GetDeviceType() == DEVICE_TYPE_SI) {
        return USBDeviceHandleSI::Close(handle, reset);
    }
    const uint8_t type = handle->GetDevice().GetDeviceType();
    if (type == DEVICE_TYPE_SI_IOKIT || type == DEVICE_TYPE_IOKIT)
        return USBDeviceHandleLibusb::Close(handle, reset);
    handle.reset();
    return false;
}

std::string USBDeviceHandle::DescribeOpenFailure(const USBDevice& record) {
    if (record.GetDeviceType() == DEVICE_TYPE_SI)
        return USBDeviceHandleSI::DescribeOpenFailure(static_cast<const USBDeviceSI&>(record));
    char text[64];
    std::snprintf(text, sizeof text, "USB device %04X:%04X: cannot be opened", record.GetVid(),
                  record.GetPid());
    return text;
}

bool USBDeviceHandle::CopyANTDevice(std::unique_ptr<USBDevice>& slot, const USBDevice* record) {
    if (record == nullptr || slot)
        return false;
    const uint8_t type = record->GetDeviceType();
    if (type != DEVICE_TYPE_SI && type != DEVICE_TYPE_SI_IOKIT && type != DEVICE_TYPE_IOKIT)
        return false;
    slot = record->Clone();
    return true;
}
