#pragma once
// An ANT stick used through its serial tty: opened exclusively in raw mode at the rate asked for
// (a rate the tty cannot run at fails the opening, with a line on standard error), read on a
// receive thread into a queue; a hang-up, or a read or write error of an unplugged stick, marks
// the stick as gone.

#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ant_lib/system/DSIThread.h"
#include "ant_lib/usb/USBDeviceHandle.h"

class USBDeviceHandleSI : public USBDeviceHandle {
  public:
    ~USBDeviceHandleSI() override;

    uint8_t Write(const void* data, uint32_t size, uint32_t& written) override;
    uint8_t Read(void* buffer, uint32_t size, uint32_t& received, uint32_t timeoutMs) override;
    const USBDevice& GetDevice() const override { return clDevice; }
    void CancelRead() override;

    // Every serial tty of a USB device (ANT stick or not), from sysfs; valid as long as the
    // list.
    static USBDeviceList<const USBDeviceSI*> GetAllDevices();
    static USBDeviceList<const USBDeviceSI*> GetAvailableDevices();
    static bool TryOpen(const USBDeviceSI& record);
    static bool Open(const USBDeviceSI& record, std::unique_ptr<USBDeviceHandle>& handle,
                     uint32_t baud);
    static bool Close(std::unique_ptr<USBDeviceHandle>& handle, int8_t reset = 0);
    // Why the tty cannot be opened (see USBDeviceHandle::DescribeOpenFailure).
    static std::string DescribeOpenFailure(const USBDeviceSI& record);
    // The group a user may join to use a node of this mode and group: one whose permission bits
    // let it read and write, none otherwise (a node only its owner may use).
    // With an access control list, the group's bits in the mode are the list's mask; what the
    // device's group itself may do is its entry in the list (`aclGroupBits`, rwx as 4 2 1).
    static std::optional<std::string> GroupThatMayUse(
        mode_t mode, gid_t group, std::optional<unsigned> aclGroupBits = std::nullopt);
    // The bits of the owning group's entry in an access control list as the kernel stores it
    // (the extended attribute system.posix_acl_access); none for a malformed list.
    static std::optional<unsigned> AclGroupBits(const std::vector<uint8_t>& stored);
    // Where sysfs and the device nodes are; tests point these at a tree of their own.
    static void SetRoots(const std::string& sysfsRoot, const std::string& devRoot);

    static constexpr uint32_t kWriteLimitMs = 15000;

  private:
    USBDeviceHandleSI(const USBDeviceSI& record, uint32_t baud);
    bool POpen();
    void PClose(int8_t reset);
    void DrainOutput();
    static DSI_THREAD_RETURN ReceiveThreadStart(void* handle);
    void ReceiveThread();

    USBDeviceSI clDevice;
    uint32_t ulBaud;
    int iFile = -1;
    termios stSavedSettings{};
    bool bSettingsSaved = false;
    std::atomic<bool> bStop{true};
    std::atomic<bool> bDeviceGone{true};
    DSI_THREAD_ID hReceiveThread = 0;
    // Received bytes; the mutex and condition also carry the gone and cancel wake-ups.
    DSI_MUTEX stQueueMutex{};
    DSI_CONDITION_VAR stQueueCondition{};
    std::deque<uint8_t> clQueue;
    bool bCancelRead = false;
};
