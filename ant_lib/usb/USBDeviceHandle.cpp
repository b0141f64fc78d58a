#include "ant_lib/usb/USBDeviceHandle.h"

#include <cstring>

#include "ant_lib/usb/USBDeviceHandleSI.h"

USBDeviceList<const USBDevice*> USBDeviceHandle::GetAllDevices(uint32_t kindMask) {
    USBDeviceList<const USBDevice*> all;
    if (kindMask & DEVICE_TYPE_SI) {
        const auto ttys = USBDeviceHandleSI::GetAllDevices();
        for (uint32_t i = 0; i < ttys.GetSize(); ++i) {
            if (SiDeviceMatch(ttys[i]))
                all.Add(ttys[i]);
        }
    }
    return all;
}

USBDeviceList<const USBDevice*> USBDeviceHandle::GetAvailableDevices(uint32_t kindMask) {
    USBDeviceList<const USBDevice*> available;
    if (kindMask & DEVICE_TYPE_SI) {
        const auto ttys = USBDeviceHandleSI::GetAvailableDevices();
        for (uint32_t i = 0; i < ttys.GetSize(); ++i) {
            if (SiDeviceMatch(ttys[i]))
                available.Add(ttys[i]);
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
    handle.reset();
    return false;
}

bool USBDeviceHandle::Close(std::unique_ptr<USBDeviceHandle>& handle, int8_t reset) {
    if (!handle)
        return false;
    if (handle->GetDevice().GetDeviceType() == DEVICE_TYPE_SI) {
        return USBDeviceHandleSI::Close(handle, reset);
    }
    handle.reset();
    return false;
}

bool USBDeviceHandle::CopyANTDevice(std::unique_ptr<USBDevice>& slot, const USBDevice* record) {
    if (record == nullptr || slot)
        return false;
    if (record->GetDeviceType() != DEVICE_TYPE_SI)
        return false;
    slot = record->Clone();
    return true;
}
