#include "VLConnector/ant/antfs/VLAntFSClientBase.h"

#include <cmath>
#include <filesystem>
#include <fstream>

#include "VLConnector/ant/radio/link/VLAntMessageBuffer.h"
#include "VLConnector/core/VLAPIUtilities.h"
#include "VLConnector/core/VLAppendByte.h"
#include "VLConnector/core/VLWholeNumber.h"
#include "fit/FitCRC.h"

namespace fs = std::filesystem;

namespace {
// The low bits of a value's whole part, also of one no 64-bit integer holds.
uint32_t truncatedBits(double v) {
    return VLLow32BitsOfWholePart(v);
}
}  // namespace

VLAntFSClientBase::VLAntFSClientBase() : ulClientSerial_(VLAPIUtilities::deviceSerialNumber()) {
    stParams_ = ANTFS_CLIENT_PARAMS{};
    configureClient(stParams_);
}

VLAntFSClientBase::~VLAntFSClientBase() {
    if (auto link = clientChannel())
        link->setAntFSDelegate(nullptr);
}

bool VLAntFSClientBase::configureClient(ANTFS_CLIENT_PARAMS& params) {
    params = ANTFS_CLIENT_PARAMS{};
    params.ulSerialNumber = 0;
    params.usBeaconDeviceType = 0;
    params.usBeaconDeviceManufID = 0;
    params.ucBeaconFrequency = 0;
    params.ucLinkPeriod = 0;
    params.bPairingEnabled = false;
    params.bUploadEnabled = false;
    params.bDataAvailable = false;
    params.ucAuthType = 0;
    params.ucBeaconTimeout = 0;
    params.ucPairingTimeout = 0;
    return false;
}

std::shared_ptr<VLAntFSClientChannel> VLAntFSClientBase::clientChannel() const {
    return std::dynamic_pointer_cast<VLAntFSClientChannel>(antFSChannel());
}

VLAntFSClientDelegate* VLAntFSClientBase::clientDelegate() const {
    return dynamic_cast<VLAntFSClientDelegate*>(delegate());
}

void VLAntFSClientBase::setAntFSChannel(std::shared_ptr<VLAntFSChannel> channel) {
    if (auto old = clientChannel())
        old->setAntFSDelegate(nullptr);
    VLAntFSDevice::setAntFSChannel(std::move(channel));
    if (auto link = clientChannel())
        link->setAntFSDelegate(this);
}

bool VLAntFSClientBase::startAntFSClient() {
    auto link = requestLink();
    return link && link->startAntFS();
}

bool VLAntFSClientBase::openBeacon() {
    auto link = requestLink();
    usBeaconPeriod_ = getBeaconPeriod();
    return link && link->openBeacon(usBeaconPeriod_, stParams_);
}

bool VLAntFSClientBase::closeBeacon() {
    auto link = requestLink();
    return link && link->closeBeacon();
}

bool VLAntFSClientBase::addFITFile(const std::string& path) {
    auto link = requestLink();
    return link && link->addFITFile(path);
}

std::string VLAntFSClientBase::settingsFilePath() {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec)
        tmp = "/tmp";
    return (tmp / kSettingsFileName).string();
}

std::vector<uint8_t> VLAntFSClientBase::settingsFileBytes(const VLAntFSUserSettings& s) {
    std::vector<uint8_t> b{0x0E, 0x10, 0xC8, 0x00, 0, 0, 0, 0, '.', 'F', 'I', 'T', 0, 0};
    // file_id: type = settings.
    const uint8_t fileId[] = {0x40, 0, 0, 0, 0, 1, 0, 1, 0, 0x00, 0x02};
    appendBytes(b, fileId);
    // user_profile: friendly_name, weight, gender, age, height.
    const uint8_t userDef[] = {0x40, 0, 0, 3, 0, 5, 0, 16, 7, 4, 2,
                               0x84, 1, 1, 0, 2, 1, 2, 3,  1, 2};
    appendBytes(b, userDef);
    b.push_back(0x00);
    // Sixteen single-byte characters: anything outside printable ASCII becomes '?'.
    for (size_t i = 0; i < 16; ++i) {
        if (i < s.name.size()) {
            const auto c = static_cast<uint8_t>(s.name[i]);
            b.push_back(c >= 0x20 && c < 0x7F ? c : '?');
        } else {
            b.push_back(0);
        }
    }
    const uint32_t weight = truncatedBits(static_cast<double>(s.weight * 10.0f));
    b.push_back(static_cast<uint8_t>(weight));
    b.push_back(static_cast<uint8_t>(weight >> 8));
    b.push_back(s.gender == 1 ? 0 : 1);
    b.push_back(s.age);
    // In single precision, as the value is kept: 1.8 m gives 180 cm.
    const float cm = s.height * 100.0f;
    b.push_back(static_cast<uint8_t>(truncatedBits(static_cast<double>(cm))));
    // hrm_profile: hrm_ant_id, enabled.
    const uint8_t hrmDef[] = {0x40, 0, 0, 4, 0, 2, 1, 2, 0x8B, 0, 1, 0};
    appendBytes(b, hrmDef);
    b.push_back(0x00);
    b.push_back(static_cast<uint8_t>(s.hrmAntId));
    b.push_back(static_cast<uint8_t>(s.hrmAntId >> 8));
    b.push_back(static_cast<uint8_t>(s.hrmEnabled));
    const uint32_t dataSize = static_cast<uint32_t>(b.size() - 14);
    for (int i = 0; i < 4; ++i)
        b[4 + i] = static_cast<uint8_t>(dataSize >> (8 * i));
    const uint16_t crc = FitCRC_Calc16(b.data(), b.size());
    b.push_back(static_cast<uint8_t>(crc));
    b.push_back(static_cast<uint8_t>(crc >> 8));
    return b;
}

bool VLAntFSClientBase::specifySettings(const VLAntFSUserSettings& settings) {
    const auto bytes = settingsFileBytes(settings);
    const std::string path = settingsFilePath();
    // Written beside and renamed over, so a reader never sees half a file.
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out)
            return false;
    }
    std::error_code ec;
    fs::rename(partial, path, ec);
    if (ec)
        return false;
    return addFITFile(path);
}

void VLAntFSClientBase::antFSReceivedResponse(VLAntFSClientChannel&, VLAntFSResponse response) {
    delegateReceivedResponse(response);
}

void VLAntFSClientBase::delegateReceivedResponse(int32_t response) {
    tellDelegate<VLAntFSClientDelegate>([&](VLAntFSClientDelegate& d) {
        d.antFSClientReceivedResponse(*this, static_cast<VLAntFSResponse>(response));
    });
}

void VLAntFSClientBase::delegateConnectedDevice(bool connected) {
    tellDelegate<VLAntFSClientDelegate>(
        [&](VLAntFSClientDelegate& d) { d.antFSClientConnectedDevice(*this, connected); });
}

void VLAntFSClientBase::delegateEncounteredError(int32_t error) {
    tellDelegate<VLAntFSClientDelegate>(
        [&](VLAntFSClientDelegate& d) { d.antFSClientEncounteredError(*this, error); });
}

VLAntFSClientFEWatch::VLAntFSClientFEWatch() {
    deviceType_ = VL_ANTFS_DEVICE_FE_WATCH;
    configureClient(stParams_);
}

bool VLAntFSClientFEWatch::configureClient(ANTFS_CLIENT_PARAMS& p) {
    p.ulSerialNumber = ulClientSerial_;
    p.usBeaconDeviceType = 125;
    p.usBeaconDeviceManufID = VL_ANT_MANUFACTURER_ID;
    p.ucBeaconFrequency = 57;
    p.ucLinkPeriod = 4;
    p.bPairingEnabled = true;
    p.bUploadEnabled = false;
    p.bDataAvailable = true;
    p.ucAuthType = 0;
    p.ucBeaconTimeout = 10;
    p.ucPairingTimeout = 255;
    return true;
}

void VLAntFSClientFEWatch::antFSReceivedResponse(VLAntFSClientChannel& link,
                                                 VLAntFSResponse response) {
    if (response == VL_ANTFS_RESPONSE_AUTHENTICATE_NA ||
        response == VL_ANTFS_RESPONSE_AUTHENTICATE_PASS) {
        link.setBeaconTimeout(255);
        delegateConnectedDevice(true);
    } else if (response == VL_ANTFS_RESPONSE_DOWNLOAD_FAIL) {
        delegateEncounteredError(1);
    } else if (response == VL_ANTFS_RESPONSE_OPEN_PASS && !isGivenBack()) {
        link.setTxPower(3, 2);
        openBeacon();
    }
    VLAntFSClientBase::antFSReceivedResponse(link, response);
}
