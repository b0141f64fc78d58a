#include "VLConnector/ant/antfs/VLAntFSManagers.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "VLConnector/ant/antfs/VLAntFSClientBase.h"

namespace {
void scaleParams(VLAntFSDeviceParams& p, uint16_t deviceType, int32_t kind, uint8_t link,
                 uint8_t search) {
    p = {};
    p.usDeviceType = deviceType;
    p.ucTransType = 5;
    p.usMsgPeriod = 8192;
    p.ucLinkFrequency = link;
    p.ucSearchFrequency = search;
    p.aucNetworkKey = kVLAntFSScaleNetworkKey;
    p.eANTFSDeviceType = kind;
}
}  // namespace

bool VLDataFileManager::eraseDeviceData(VLError* error) {
    auto link = requestLink(error);
    if (!link)
        return false;
    const int32_t index = dataFileIndex();
    if (index == -1) {
        VLSetAntFSError(error, VL_ANTFS_ERROR_NOTHING_RECEIVED);
        return false;
    }
    if (!link->eraseReceivedFile(static_cast<uint16_t>(index))) {
        VLSetAntFSError(error, VL_ANTFS_ERROR_LINK_BUSY);
        return false;
    }
    return true;
}

int32_t VLDataFileManager::dataFileIndex() const {
    std::lock_guard<std::mutex> lock(fileMutex_);
    return dataFileIndex_;
}

void VLDataFileManager::antFSReceivedResponse(VLAntFSHostChannel&, VLAntFSResponse r) {
    {
        std::lock_guard<std::mutex> lock(fileMutex_);
        // While the data file is read, the link reports nothing but the end of the read: a file
        // download that passes ends as a finished download, so any response here ends it unread.
        readingIndex_ = -1;
        // A download told passed is a new listing, which the data file received earlier no
        // longer answers for (named again once the one it lists is read); an erase that passed
        // leaves nothing received to erase; and what was received belongs to its session: the
        // device of the next one (another scale on the same search, or this one with new
        // measurements) has given nothing yet.
        if (r == VL_ANTFS_RESPONSE_DOWNLOAD_PASS || r == VL_ANTFS_RESPONSE_ERASE_PASS ||
            VLAntFSResponseEndsSession(r))
            dataFileIndex_ = -1;
    }
    handleResponse(r);
    if (r == VL_ANTFS_RESPONSE_AUTHENTICATE_PASS)
        requestDirectoryInfo();
}

void VLDataFileManager::antFSReceivedDirectoryInfo(
    VLAntFSHostChannel&, const std::shared_ptr<VLAntFSDirectory>& directory) {
    // A new listing supersedes what an earlier read brought (the device may have added
    // measurements since, or be another device): the data file is named again only once the
    // one this listing gives has been read. A directory without a third entry has none. The
    // file is read whole: what the device holds now, measurements added since the listing too.
    std::optional<VLAntFSDirectory::Entry> entry;
    if (directory)
        entry = directory->entryAtIndex(kDataEntryPosition);
    {
        std::lock_guard<std::mutex> lock(fileMutex_);
        dataFileIndex_ = -1;
        readingIndex_ = -1;
    }
    if (entry && requestFile(entry->usFileIndex, kWholeFile)) {
        std::lock_guard<std::mutex> lock(fileMutex_);
        readingIndex_ = entry->usFileIndex;
    }
    forwardDirectory(directory);
}

void VLDataFileManager::antFSDownloadFinished(VLAntFSHostChannel& link, bool success,
                                              const std::optional<std::string>& filePath) {
    {
        // Named before the application hears of it, so it may erase the file from its news.
        std::lock_guard<std::mutex> lock(fileMutex_);
        if (success && readingIndex_ != -1)
            dataFileIndex_ = readingIndex_;
        readingIndex_ = -1;
    }
    VLAntFileManager::antFSDownloadFinished(link, success, filePath);
}

VLWeightScaleManager::VLWeightScaleManager() {
    deviceType_ = VL_ANTFS_DEVICE_WEIGHT_SCALE;
    fillDeviceParams();
}

bool VLWeightScaleManager::setDeviceParams(VLAntFSDeviceParams& p) {
    scaleParams(p, 119, VL_ANTFS_DEVICE_WEIGHT_SCALE, 57, 57);
    return true;
}

VLBloodPressureManager::VLBloodPressureManager() {
    deviceType_ = VL_ANTFS_DEVICE_BLOOD_PRESSURE;
    fillDeviceParams();
}

bool VLBloodPressureManager::setDeviceParams(VLAntFSDeviceParams& p) {
    scaleParams(p, 18, VL_ANTFS_DEVICE_BLOOD_PRESSURE, 57, 57);
    return true;
}

VLPedometerManager::VLPedometerManager() {
    deviceType_ = VL_ANTFS_DEVICE_PEDOMETER;
    fillDeviceParams();
}

bool VLPedometerManager::setDeviceParams(VLAntFSDeviceParams& p) {
    scaleParams(p, 988, VL_ANTFS_DEVICE_PEDOMETER, 60, 50);
    return true;
}

void VLPedometerManager::antFSReceivedResponse(VLAntFSHostChannel&, VLAntFSResponse r) {
    handleResponse(r);
    if (r == VL_ANTFS_RESPONSE_AUTHENTICATE_PASS)
        requestFile(0, kFileSize);
}

std::optional<VLPedometerFileData> VLPedometerManager::parsePedometerFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
    if (b.size() < kFileSize)
        return std::nullopt;
    VLPedometerFileData data;
    data.headerValue1 = b[1];
    data.headerFlag1 = b[0] == 0;
    data.headerValue2 = b[3];
    data.headerFlag2 = b[2] == 0;
    for (size_t i = 0; i < 8; ++i) {
        const uint8_t* r = b.data() + 8 + 8 * i;
        auto& rec = data.records[i];
        rec.count1 = static_cast<uint16_t>((r[0] & 0x0F) * 10000 + (r[1] | (r[2] << 8)));
        rec.count2 = static_cast<uint16_t>((r[3] & 0x0F) * 10000 + (r[4] | (r[5] << 8)));
        rec.byte7 = r[7];
        rec.byte6 = r[6];
    }
    return data;
}

VLFitDeviceManager::VLFitDeviceManager() {
    deviceType_ = VL_ANTFS_DEVICE_FIT_GENERIC;
    fillDeviceParams();
}

bool VLFitDeviceManager::setDeviceParams(VLAntFSDeviceParams& p) {
    p = {};
    p.ucTransType = 5;
    p.usMsgPeriod = 4096;
    p.ucLinkFrequency = 255;
    p.ucSearchFrequency = 50;
    p.aucNetworkKey = kVLAntFSFitNetworkKey;
    p.eANTFSDeviceType = VL_ANTFS_DEVICE_FIT_GENERIC;
    return true;
}

std::shared_ptr<VLFitActivityFileData> VLFitDeviceManager::getFitActivityFromFile(
    const std::optional<std::string>& path, const std::atomic<bool>* cancel) {
    if (!path)
        return nullptr;
    // Asked on the caller's thread, which may be any (a parse waited for by the delegate's news
    // must not wait for that news in turn).
    auto* d = afmDelegate();
    const bool progress = d && d->implementsParseFITProgress();
    return VLFitParser::parseActivityFit(*path, cancel, progress ? this : nullptr,
                                         deviceClockOffset());
}

void VLFitDeviceManager::antFSReceivedDirectoryInfo(
    VLAntFSHostChannel&, const std::shared_ptr<VLAntFSDirectory>& directory) {
    if (directory && !directory->settingsFileData() && !directory->settingsFileRequested()) {
        bool requested = false;
        auto link = requestLink();
        for (uint32_t i = 0; i < directory->numberOfEntries(); ++i) {
            const auto e = *directory->entryAtIndex(i);
            if (e.ucFileDataType != VLAntFSDirectory::kFitDataType ||
                e.ucFileSubType != VLAntFSDirectory::kFitSettings)
                continue;
            // Held back only for a request the link took: it delivers the directory again
            // once that one ends. One it refused leaves the directory to go on now.
            if (link && link->requestSettingsFile(e.usFileIndex, e.ulFileSize)) {
                directory->setSettingsFileRequested(true);
                requested = true;
            }
        }
        if (requested)
            return;
    }
    forwardDirectory(directory);
}

int32_t VLGarminFitWatchManager::deviceTypeFromClientDeviceType(uint16_t type) {
    switch (type) {
        case 988:
            return VL_ANTFS_DEVICE_FR60;
        case 1018:
            return VL_ANTFS_DEVICE_FR310;
        case 1328:
            return VL_ANTFS_DEVICE_FR910XT;
        case 1345:
            return VL_ANTFS_DEVICE_FR610;
        default:
            return VL_ANTFS_DEVICE_FIT_WATCH;
    }
}

std::string VLGarminFitWatchManager::stringFromDeviceType(int32_t deviceType) {
    switch (deviceType) {
        case VL_ANTFS_DEVICE_FR60:
            return "Garmin Forerunner 60";
        case VL_ANTFS_DEVICE_FR310:
            return "Garmin Forerunner 310";
        case VL_ANTFS_DEVICE_FR610:
            return "Garmin Forerunner 610";
        case VL_ANTFS_DEVICE_FR910XT:
            return "Garmin Forerunner 910XT";
        default:
            return "Unknown Type";
    }
}

void VLGarminFitWatchManager::antFSReceivedResponse(VLAntFSHostChannel& link, VLAntFSResponse r) {
    if (r != VL_ANTFS_RESPONSE_CONNECT_PASS) {
        forwardResponse(r);
        return;
    }
    link.getClientParams(stClientParams_);  // on failure the previous parameters decide
    deviceType_ = deviceTypeFromClientDeviceType(stClientParams_.usDeviceType);
    forwardResponse(r);
    // A device given back authenticates no more.
    auto own = requestLink();
    if (!own)
        return;
    if (stClientParams_.ucStatusByte1 & 0x08)
        own->initPairing();
    else
        own->initAuthentication();
}

std::shared_ptr<VLAntFSDevice> VLCreateAntFSDevice(int32_t kind) {
    switch (kind) {
        case VL_ANTFS_DEVICE_WEIGHT_SCALE:
            return std::make_shared<VLWeightScaleManager>();
        case VL_ANTFS_DEVICE_BLOOD_PRESSURE:
            return std::make_shared<VLBloodPressureManager>();
        case VL_ANTFS_DEVICE_PEDOMETER:
            return std::make_shared<VLPedometerManager>();
        case VL_ANTFS_DEVICE_FIT_GENERIC:
            return std::make_shared<VLGenericFitDeviceManager>();
        case VL_ANTFS_DEVICE_FIT_WATCH:
            return std::make_shared<VLGarminFitWatchManager>();
        case VL_ANTFS_DEVICE_FR60:
            return std::make_shared<VLGarminFR60Manager>();
        case VL_ANTFS_DEVICE_FR310:
            return std::make_shared<VLGarminFR310Manager>();
        case VL_ANTFS_DEVICE_FR405:
            return std::make_shared<VLGarminFR405Manager>();
        case VL_ANTFS_DEVICE_FR610:
            return std::make_shared<VLGarminFR610Manager>();
        case VL_ANTFS_DEVICE_FE_WATCH:
            return std::make_shared<VLAntFSClientFEWatch>();
        case VL_ANTFS_DEVICE_FR910XT:
            return std::make_shared<VLGarminFR910XTManager>();
        default:
            return nullptr;
    }
}
