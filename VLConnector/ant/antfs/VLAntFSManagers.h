#pragma once
// The host-side ANT-FS device kinds: weight scale, blood-pressure monitor, pedometer, and the
// FIT devices (generic and the Forerunner watches), each with its search record.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "VLConnector/ant/antfs/VLAntFileManager.h"
#include "fit/VLFitFileData.h"

inline constexpr std::array<uint8_t, 8> kVLAntFSScaleNetworkKey = {0x6C, 0x6C, 0x6C, 0x6C,
                                                                   0x6C, 0x6C, 0x6C, 0x6C};
inline constexpr std::array<uint8_t, 8> kVLAntFSFitNetworkKey = {0x5E, 0x5E, 0x5E, 0x5E,
                                                                 0x5E, 0x5E, 0x5E, 0x5E};

// Weight scale and blood-pressure monitor: after authentication the directory is read and its
// third entry, the data file, is downloaded whole (what the device holds when it is read, which
// may be more than the listing gave).
class VLDataFileManager : public VLAntFileManager {
  public:
    static constexpr uint32_t kDataEntryPosition = 2;
    // The largest size a read of the data file asks for: none, the whole file.
    static constexpr uint32_t kWholeFile = 0;
    // Erases the data file the application last received, only when all of it was received: the
    // link reads the directory first and erases the file only while the device lists it at the
    // size received. YES when the link took the erase: its end is told as a response, the
    // erase's own (VL_ANTFS_RESPONSE_ERASE_PASS or _FAIL), or VL_ANTFS_RESPONSE_ERASE_REJECT when
    // the device holds measurements the application never had, after which that listing is
    // handled as any (the data file read again, and named once received). NO, with nothing asked
    // and its reason in `error`, when no read of the data file brought it since the last
    // listing in this session with the device (refused, failed, cut off or still running; a
    // connect, a disconnect or a lost link ends what was received), the device was given back,
    // or the link took no request.
    bool eraseDeviceData(VLError* error = nullptr);
    // The index of the data file the application last received, -1 when the last read of it
    // has not brought it, when a directory has arrived since (named again once read), or when
    // it was erased.
    int32_t dataFileIndex() const;
    void antFSReceivedResponse(VLAntFSHostChannel& link, VLAntFSResponse response) override;
    void antFSReceivedDirectoryInfo(VLAntFSHostChannel& link,
                                    const std::shared_ptr<VLAntFSDirectory>& directory) override;
    void antFSDownloadFinished(VLAntFSHostChannel& link, bool success,
                               const std::optional<std::string>& filePath) override;

  private:
    // The application asks from its thread; the link's news changes them on the main thread.
    mutable std::mutex fileMutex_;
    int32_t dataFileIndex_ = -1;
    // The data file being read, from the moment the link took the request until its end.
    int32_t readingIndex_ = -1;
};

class VLWeightScaleManager : public VLDataFileManager {
  public:
    VLWeightScaleManager();
    bool setDeviceParams(VLAntFSDeviceParams& params) override;
};

class VLBloodPressureManager : public VLDataFileManager {
  public:
    VLBloodPressureManager();
    bool setDeviceParams(VLAntFSDeviceParams& params) override;
};

struct VLPedometerRecord {
    uint8_t byte7 = 0, byte6 = 0;
    uint16_t count1 = 0, count2 = 0;
};
struct VLPedometerFileData {
    uint8_t headerValue1 = 0;
    bool headerFlag1 = false;
    uint8_t headerValue2 = 0;
    bool headerFlag2 = false;
    std::array<VLPedometerRecord, 8> records{};
};

class VLPedometerManager : public VLAntFileManager {
  public:
    static constexpr uint32_t kFileSize = 72;
    VLPedometerManager();
    bool setDeviceParams(VLAntFSDeviceParams& params) override;
    void antFSReceivedResponse(VLAntFSHostChannel& link, VLAntFSResponse response) override;
    // None when the file cannot be read or is shorter than 72 bytes.
    static std::optional<VLPedometerFileData> parsePedometerFile(const std::string& path);
};

class VLFitDeviceManager : public VLAntFileManager {
  public:
    VLFitDeviceManager();
    bool setDeviceParams(VLAntFSDeviceParams& params) override;
    std::shared_ptr<VLFitActivityFileData> getFitActivityFromFile(
        const std::optional<std::string>& path, const std::atomic<bool>* cancel);
    void antFSReceivedDirectoryInfo(VLAntFSHostChannel& link,
                                    const std::shared_ptr<VLAntFSDirectory>& directory) override;

  protected:
    // Only a connect that was taken has a session to keep alive.
    void connectTaken(VLAntFSHostChannel& link) override { link.enableKeepAlive(true); }
};

// Fills the FIT columns and then the kind's own manufacturer, device type and kind.
template <int32_t Kind, uint16_t Manufacturer, uint16_t DeviceType>
class VLFitDeviceKind : public VLFitDeviceManager {
  public:
    VLFitDeviceKind() {
        deviceType_ = Kind;
        fillDeviceParams();
    }
    bool setDeviceParams(VLAntFSDeviceParams& params) override {
        VLFitDeviceManager::setDeviceParams(params);
        params.usManufacturerID = Manufacturer;
        params.usDeviceType = DeviceType;
        params.eANTFSDeviceType = Kind;
        return true;
    }
};

using VLGenericFitDeviceManager = VLFitDeviceKind<VL_ANTFS_DEVICE_FIT_GENERIC, 0, 0>;
using VLGarminFR60Manager = VLFitDeviceKind<VL_ANTFS_DEVICE_FR60, 1, 988>;
using VLGarminFR310Manager = VLFitDeviceKind<VL_ANTFS_DEVICE_FR310, 1, 1018>;
using VLGarminFR405Manager = VLFitDeviceKind<VL_ANTFS_DEVICE_FR405, 2, 1>;
using VLGarminFR610Manager = VLFitDeviceKind<VL_ANTFS_DEVICE_FR610, 1, 1345>;
using VLGarminFR910XTManager = VLFitDeviceKind<VL_ANTFS_DEVICE_FR910XT, 1, 1328>;

class VLGarminFitWatchManager : public VLFitDeviceKind<VL_ANTFS_DEVICE_FIT_WATCH, 1, 0> {
  public:
    std::string deviceName() const { return stringFromDeviceType(deviceType_); }
    static int32_t deviceTypeFromClientDeviceType(uint16_t clientDeviceType);
    static std::string stringFromDeviceType(int32_t deviceType);
    void antFSReceivedResponse(VLAntFSHostChannel& link, VLAntFSResponse response) override;
};

// The device object of a kind (none outside 0 to 10).
std::shared_ptr<VLAntFSDevice> VLCreateAntFSDevice(int32_t kind);
