#include "ant_lib/usb/USBDeviceHandleSI.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "ant_lib/usb/TtyRate.h"

namespace fs = std::filesystem;

namespace {

// Guards the roots and the class store, which any thread may use.
std::mutex gTtyStoreMutex;
std::string gSysfsRoot = "/sys";
std::string gDevRoot = "/dev";

// The class store: the records of the last enumeration. The lists handed out keep the
// enumeration their pointers point into alive.
std::shared_ptr<std::vector<USBDeviceSI>> clDeviceList;

std::string readLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
    return line;
}

uint32_t readNumber(const fs::path& path, int base) {
    const std::string text = readLine(path);
    if (text.empty())
        return 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, base);
    return end == text.c_str() ? 0 : static_cast<uint32_t>(value);
}

// The USB device above a tty in sysfs: the first ancestor that has an idVendor file.
bool usbDeviceOf(const fs::path& ttyEntry, fs::path& usbDevice) {
    std::error_code error;
    fs::path dir = fs::canonical(ttyEntry / "device", error);
    if (error)
        return false;
    for (int depth = 0; depth < 8 && dir.has_relative_path(); ++depth) {
        if (fs::exists(dir / "idVendor", error)) {
            usbDevice = dir;
            return true;
        }
        dir = dir.parent_path();
    }
    return false;
}

// ttyUSB2 before ttyUSB10.
bool naturalLess(const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// The terminal constant of a standard rate, or 0.
speed_t standardRate(uint32_t baud) {
    static const struct {
        uint32_t baud;
        speed_t speed;
    } kRates[] = {{1200, B1200},       {2400, B2400},       {4800, B4800},      {9600, B9600},
                  {19200, B19200},     {38400, B38400},     {57600, B57600},    {115200, B115200},
                  {230400, B230400},   {460800, B460800},   {500000, B500000},  {921600, B921600},
                  {1000000, B1000000}, {2000000, B2000000}, {3000000, B3000000}};
    for (const auto& r : kRates) {
        if (r.baud == baud)
            return r.speed;
    }
    return 0;
}

// Puts the tty to `baud` on top of the given settings. True when it runs at that rate: what
// it reports back is within the 3 % a UART tolerates.
bool applySettings(int fd, termios settings, uint32_t baud) {
    if (baud == 0)
        return false;  // 0 would hang the line up
    const speed_t standard = standardRate(baud);
    if (standard != 0) {
        cfsetispeed(&settings, standard);
        cfsetospeed(&settings, standard);
    }
    if (tcsetattr(fd, TCSANOW, &settings) != 0)
        return false;
    uint64_t running = 0;
    if (standard != 0) {
        termios now{};
        if (tcgetattr(fd, &now) != 0 || cfgetospeed(&now) != standard)
            return false;
        running = baud;
    } else {
        running = TtySetRate(fd, baud);
    }
    return running * 100 >= static_cast<uint64_t>(baud) * 97 &&
           running * 100 <= static_cast<uint64_t>(baud) * 103;
}

bool goneByError(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE;
}

int openExclusive(const char* path) {
    const int fd = ::open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

void USBDeviceHandleSI::SetRoots(const std::string& sysfsRoot, const std::string& devRoot) {
    std::lock_guard<std::mutex> lock(gTtyStoreMutex);
    gSysfsRoot = sysfsRoot;
    gDevRoot = devRoot;
}

USBDeviceList<const USBDeviceSI*> USBDeviceHandleSI::GetAllDevices() {
    fs::path sysfsRoot, devRoot;
    {
        std::lock_guard<std::mutex> lock(gTtyStoreMutex);
        sysfsRoot = gSysfsRoot;
        devRoot = gDevRoot;
    }
    auto records = std::make_shared<std::vector<USBDeviceSI>>();
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(sysfsRoot / "class" / "tty", error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end(), naturalLess);
    for (const std::string& name : names) {
        fs::path usb;
        if (!usbDeviceOf(sysfsRoot / "class" / "tty" / name, usb))
            continue;
        const uint32_t location =
            readNumber(usb / "busnum", 10) << 16 | readNumber(usb / "devnum", 10);
        records->emplace_back((devRoot / name).string(),
                              static_cast<uint16_t>(readNumber(usb / "idVendor", 16)),
                              static_cast<uint16_t>(readNumber(usb / "idProduct", 16)),
                              readLine(usb / "product"), readLine(usb / "serial"), location);
    }
    {
        std::lock_guard<std::mutex> lock(gTtyStoreMutex);
        clDeviceList = records;
    }
    USBDeviceList<const USBDeviceSI*> result;
    for (const USBDeviceSI& record : *records)
        result.Add(&record);
    result.KeepAlive(records);
    return result;
}

USBDeviceList<const USBDeviceSI*> USBDeviceHandleSI::GetAvailableDevices() {
    return GetAllDevices().GetSubList(
        [](const USBDeviceSI* const& record) { return record != nullptr && TryOpen(*record); });
}

bool USBDeviceHandleSI::TryOpen(const USBDeviceSI& record) {
    const int fd = openExclusive(record.GetCalloutPath());
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::string USBDeviceHandleSI::DescribeOpenFailure(const USBDeviceSI& record) {
    const std::string path = record.GetCalloutPath();
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EBUSY)
        return path + ": in use by another program";  // held exclusively (TIOCEXCL)
    if (fd < 0) {
        const int error = errno;
        std::string text = path + ": " + std::strerror(error);
        struct stat node {};
        if ((error == EACCES || error == EPERM) && ::stat(path.c_str(), &node) == 0) {
            // Who may: the device's group (dialout, on Debian), which the user can join.
            std::optional<unsigned> aclGroupBits;
            std::vector<uint8_t> acl(1024);
            const ssize_t size =
                ::getxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size());
            if (size > 0) {
                acl.resize(static_cast<size_t>(size));
                // A list that cannot be read names no group rather than a wrong one.
                aclGroupBits = AclGroupBits(acl).value_or(0);
            }
            if (auto name = GroupThatMayUse(node.st_mode, node.st_gid, aclGroupBits))
                text += " (the group " + *name + " may use it)";
        }
        return text;
    }
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return path + (held ? ": in use by another program" : ": cannot be set up as an ANT stick");
}

std::optional<std::string> USBDeviceHandleSI::GroupThatMayUse(mode_t mode, gid_t gid,
                                                              std::optional<unsigned> aclGroupBits) {
    if ((mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        return std::nullopt;
    if (aclGroupBits && (*aclGroupBits & 6u) != 6u)
        return std::nullopt;
    group entry{};
    group* found = nullptr;
    char names[1024];
    if (getgrgid_r(gid, &entry, names, sizeof names, &found) != 0 || !found)
        return std::nullopt;
    return std::string(found->gr_name);
}

std::optional<unsigned> USBDeviceHandleSI::AclGroupBits(const std::vector<uint8_t>& stored) {
    // Little-endian: a 4-byte version (2), then entries of tag (2 bytes), bits (2), id (4).
    constexpr unsigned kVersion = 2, kOwningGroup = 0x04;
    auto at16 = [&](size_t i) { return static_cast<unsigned>(stored[i] | (stored[i + 1] << 8)); };
    if (stored.size() < 4 || (stored.size() - 4) % 8 != 0 ||
        (at16(0) | (at16(2) << 16)) != kVersion)
        return std::nullopt;
    for (size_t i = 4; i < stored.size(); i += 8) {
        if (at16(i) == kOwningGroup)
            return at16(i + 2) & 7u;
    }
    return std::nullopt;
}

bool USBDeviceHandleSI::Open(const USBDeviceSI& record, std::unique_ptr<USBDeviceHandle>& handle,
                             uint32_t baud) {
    std::unique_ptr<USBDeviceHandleSI> opened(new USBDeviceHandleSI(record, baud));
    if (!opened->POpen()) {
        handle.reset();
        return false;
    }
    handle = std::move(opened);
    return true;
}

bool USBDeviceHandleSI::Close(std::unique_ptr<USBDeviceHandle>& handle, int8_t reset) {
    if (!handle)
        return false;
    static_cast<USBDeviceHandleSI*>(handle.get())->PClose(reset);
    handle.reset();
    return true;
}

USBDeviceHandleSI::USBDeviceHandleSI(const USBDeviceSI& record, uint32_t baud)
    : clDevice(record), ulBaud(baud) {
    DSIThread_MutexInit(&stQueueMutex);
    DSIThread_CondInit(&stQueueCondition);
}

USBDeviceHandleSI::~USBDeviceHandleSI() {
    PClose(0);
    DSIThread_CondDestroy(&stQueueCondition);
    DSIThread_MutexDestroy(&stQueueMutex);
}

bool USBDeviceHandleSI::POpen() {
    PClose(0);
    iFile = openExclusive(clDevice.GetCalloutPath());
    if (iFile < 0)
        return false;
    ioctl(iFile, TIOCEXCL);
    bDeviceGone = false;

    if (tcgetattr(iFile, &stSavedSettings) != 0) {
        PClose(0);
        return false;
    }
    bSettingsSaved = true;
    // Raw 8N1 with hardware flow control, at the rate asked for.
    termios settings = stSavedSettings;
    settings.c_iflag = 0;
    settings.c_oflag = 0;
    settings.c_lflag = 0;
    settings.c_cflag = CS8 | CREAD | CLOCAL | CRTSCTS;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (!applySettings(iFile, settings, ulBaud)) {
        std::fprintf(stderr, "USBDeviceHandleSI: %s cannot run at %u baud\n",
                     clDevice.GetCalloutPath(), ulBaud);
        PClose(0);
        return false;
    }
    if (tcflush(iFile, TCIOFLUSH) != 0) {
        PClose(0);
        return false;
    }

    bStop = false;
    hReceiveThread = DSIThread_CreateThread(&USBDeviceHandleSI::ReceiveThreadStart, this);
    if (hReceiveThread == 0) {
        PClose(0);
        return false;
    }
    return true;
}

void USBDeviceHandleSI::PClose(int8_t) {
    const bool wasGone = bDeviceGone.exchange(true);
    if (hReceiveThread != 0) {
        bStop = true;  // the thread looks at it at least every 50 ms
        DSIThread_JoinThread(hReceiveThread);
        hReceiveThread = 0;
    }
    if (iFile >= 0) {
        // A hung-up tty has nobody to drain to.
        if (!wasGone)
            DrainOutput();
        if (bSettingsSaved)
            tcsetattr(iFile, TCSANOW, &stSavedSettings);
        ::close(iFile);
        iFile = -1;
    }
    bSettingsSaved = false;
    DSIThread_MutexLock(&stQueueMutex);
    DSIThread_CondBroadcast(&stQueueCondition);
    DSIThread_MutexUnlock(&stQueueMutex);
}

void USBDeviceHandleSI::DrainOutput() {
    // Like tcdrain, but bounded: a stick that takes nothing must not hold up the close.
    for (int waited = 0; waited < 1000; waited += 10) {
        int pending = 0;
        if (ioctl(iFile, TIOCOUTQ, &pending) != 0 || pending <= 0)
            return;
        poll(nullptr, 0, 10);
    }
    tcflush(iFile, TCOFLUSH);
}

DSI_THREAD_RETURN USBDeviceHandleSI::ReceiveThreadStart(void* handle) {
    static_cast<USBDeviceHandleSI*>(handle)->ReceiveThread();
    return nullptr;
}

void USBDeviceHandleSI::ReceiveThread() {
    uint8_t buffer[256];
    bool gone = false;
    while (!bStop && !gone) {
        pollfd watch{iFile, POLLIN, 0};
        const int ready = poll(&watch, 1, 50);
        if (ready < 0) {
            gone = errno != EINTR;
            continue;
        }
        if (ready == 0)
            continue;
        if (watch.revents & POLLIN) {
            const ssize_t count = ::read(iFile, buffer, sizeof buffer);
            if (count > 0) {
                DSIThread_MutexLock(&stQueueMutex);
                clQueue.insert(clQueue.end(), buffer, buffer + count);
                DSIThread_CondBroadcast(&stQueueCondition);
                DSIThread_MutexUnlock(&stQueueMutex);
                continue;
            }
            // End of file or a read error: the stick is gone. Only "try again" is not.
            if (count < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            gone = true;
            continue;
        }
        if (watch.revents & (POLLHUP | POLLERR | POLLNVAL))
            gone = true;
    }
    if (gone) {
        bDeviceGone = true;
        DSIThread_MutexLock(&stQueueMutex);
        DSIThread_CondBroadcast(&stQueueCondition);
        DSIThread_MutexUnlock(&stQueueMutex);
    }
}

uint8_t USBDeviceHandleSI::Read(void* buffer, uint32_t size, uint32_t& received,
                                uint32_t timeoutMs) {
    received = 0;
    if (buffer == nullptr)
        return USB_HANDLE_BAD_ARGUMENT;
    DSIThread_MutexLock(&stQueueMutex);
    DSIThread_CondWaitUntil(&stQueueCondition, &stQueueMutex, timeoutMs,
                            [&] { return !clQueue.empty() || bDeviceGone || bCancelRead; });
    bCancelRead = false;
    // Bytes that arrived before a hang-up are still delivered.
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(size, clQueue.size()));
    std::copy_n(clQueue.begin(), count, static_cast<uint8_t*>(buffer));
    clQueue.erase(clQueue.begin(), clQueue.begin() + count);
    DSIThread_MutexUnlock(&stQueueMutex);
    received = count;
    if (count > 0)
        return USB_HANDLE_DONE;
    return bDeviceGone ? USB_HANDLE_DEVICE_GONE : USB_HANDLE_TIMED_OUT;
}

void USBDeviceHandleSI::CancelRead() {
    DSIThread_MutexLock(&stQueueMutex);
    bCancelRead = true;
    DSIThread_CondBroadcast(&stQueueCondition);
    DSIThread_MutexUnlock(&stQueueMutex);
}

uint8_t USBDeviceHandleSI::Write(const void* data, uint32_t size, uint32_t& written) {
    written = 0;
    if (bDeviceGone)
        return USB_HANDLE_DEVICE_GONE;
    if (data == nullptr)
        return USB_HANDLE_BAD_ARGUMENT;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint32_t start = DSIThread_GetSystemTime();
    while (written < size) {
        const ssize_t count = ::write(iFile, bytes + written, size - written);
        if (count > 0) {
            written += static_cast<uint32_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && goneByError(errno)) {
            // Unplugged: the stick is gone, whether or not the receive thread saw it yet.
            bDeviceGone = true;
            DSIThread_MutexLock(&stQueueMutex);
            DSIThread_CondBroadcast(&stQueueCondition);
            DSIThread_MutexUnlock(&stQueueMutex);
            return USB_HANDLE_DEVICE_GONE;
        }
        if (count < 0 && errno != EAGAIN)
            return USB_HANDLE_FAILED;
        // The tty is full: wait for room instead of spinning, within the overall limit.
        if (DSIThread_GetSystemTime() - start >= kWriteLimitMs)
            return USB_HANDLE_FAILED;
        pollfd watch{iFile, POLLOUT, 0};
        poll(&watch, 1, 100);
    }
    return USB_HANDLE_DONE;
}
