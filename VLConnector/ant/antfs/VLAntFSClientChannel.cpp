#include "VLConnector/ant/antfs/VLAntFSClientChannel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "ant_lib/antfs/ANTFSClientChannel.h"
#include "fit/FitProfile.h"
#include "fit/VLFitFileReader.h"
#include "fit/VLFitParser.h"
#include "platform/runtime/DispatchQueue.h"

namespace fs = std::filesystem;

namespace {
constexpr int32_t kDownloadRequested = 13;

std::optional<std::vector<uint8_t>> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
}  // namespace

VLAntFSClientChannel::VLAntFSClientChannel(VLAntChannelDelegate* delegate, uint8_t channelNumber)
    : VLAntFSChannel(delegate, channelNumber),
      pclANTFSClient_(std::make_unique<ANTFSClientChannel>()) {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec)
        tmp = "/tmp";
    fitDirectory_ = (tmp / kFolderName).string();
    configureFitDirectory();
}

std::shared_ptr<VLAntFSClientChannel> VLAntFSClientChannel::initWithDelegate(
    VLAntChannelDelegate* delegate, uint8_t channelNumber) {
    return std::shared_ptr<VLAntFSClientChannel>(new VLAntFSClientChannel(delegate, channelNumber));
}

VLAntFSClientChannel::~VLAntFSClientChannel() {
    close();
}

bool VLAntFSClientChannel::configureFitDirectory() {
    std::error_code ec;
    fs::remove_all(fitDirectory_, ec);
    return fs::create_directories(fitDirectory_, ec) && !ec;
}

// Only a file the directory offers is taken: one whose file_id can be read. It is copied beside
// the folder and renamed in, so a file refused leaves the one of its name in place, and a host's
// download never reads a file half copied.
bool VLAntFSClientChannel::addFITFile(const std::string& path) {
    std::error_code ec;
    const fs::path source(path);
    if (!fs::is_regular_file(source, ec))
        return false;
    fs::create_directories(fitDirectory_, ec);
    static std::atomic<uint32_t> added{0};
    const fs::path staged = fitDirectory_ + ".adding-" + std::to_string(::getpid()) + "-" +
                            std::to_string(added++);
    fs::copy_file(source, staged, fs::copy_options::overwrite_existing, ec);
    bool taken = !ec && fitFileIdForFile(staged.string()).has_value();
    if (taken) {
        fs::rename(staged, fs::path(fitDirectory_) / source.filename(), ec);
        taken = !ec;
    }
    if (!taken)
        fs::remove(staged, ec);
    return taken;
}

std::vector<std::string> VLAntFSClientChannel::listing() const {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fitDirectory_, ec))
        if (entry.is_regular_file(ec))
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

bool VLAntFSClientChannel::startAntFS() {
    return startEngine(
        pclANTFSClient_.get(),
        [this] {
            const auto response = pclANTFSClient_->WaitForResponse(kResponseWaitMs);
            if (response == ANTFS_CLIENT_RESPONSE_NONE && pclANTFSClient_->IsClosed())
                return false;
            const auto code = static_cast<int32_t>(response);
            if (code == kDownloadRequested)
                startDownload();
            // Given back while the engine was busy: the close refused then is asked again.
            if (!offering_ && pclANTFSClient_->GetStatus() > ANTFS_CLIENT_STATE_IDLE)
                pclANTFSClient_->CloseBeacon(0);
            delegateResponse(code);
            return true;
        },
        [this] { return pclANTFSClient_->GetStatus() == ANTFS_CLIENT_STATE_IDLE; });
}

void VLAntFSClientChannel::delegateResponse(int32_t code) {
    post(antFSResponseFromClientResponse(code));
}

void VLAntFSClientChannel::postConnectionLost() {
    post(VL_ANTFS_RESPONSE_CONNECTION_LOST);
}

void VLAntFSClientChannel::post(VLAntFSResponse response) {
    std::weak_ptr<VLAntChannel> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak, response] {
        auto self = std::static_pointer_cast<VLAntFSClientChannel>(weak.lock());
        if (!self)
            return;
        DSIDeliveryGate::Delivery delivery(self->ownerGate_);
        if (auto* d = self->antFSDelegate())
            d->antFSReceivedResponse(*self, response);
    });
}

// The engine takes the settings only while idle, and then nothing but this open is asked of it:
// a refused open leaves the beacon being opened, or open, as it was asked for.
bool VLAntFSClientChannel::openBeacon(uint16_t channelPeriod, const ANTFS_CLIENT_PARAMS& params) {
    if (!pclANTFSClient_->ConfigureClientParameters(params))
        return false;
    pclANTFSClient_->SetChannelPeriod(channelPeriod);
    return pclANTFSClient_->OpenBeacon() == 1;
}

bool VLAntFSClientChannel::closeBeacon() {
    return pclANTFSClient_->CloseBeacon(0) == 1;
}

void VLAntFSClientChannel::setBeaconTimeout(uint8_t seconds) {
    pclANTFSClient_->SetBeaconTimeout(seconds);
}

void VLAntFSClientChannel::setTxPower(uint8_t linkPower, uint8_t beaconPower) {
    pclANTFSClient_->SetTxPower(beaconPower, linkPower);
}

void VLAntFSClientChannel::askNothingMore() {
    offering_ = false;
    pclANTFSClient_->CloseBeacon(0);
}

void VLAntFSClientChannel::startDownload() {
    downloadData_.clear();
    // A host linked when the device was given back gets nothing more: the beacon is closing.
    if (!offering_)
        return;
    ANTFS_REQUEST_PARAMS request;
    if (!pclANTFSClient_->GetRequestParameters(&request))
        return;
    auto data = fitFileDataForIndex(request.usFileIndex);
    if (data) {
        downloadData_ = std::move(*data);
        const ANTFS_DOWNLOAD_PARAMS params{request.usFileIndex, request.ulBlockSize};
        pclANTFSClient_->SendDownloadResponse(
            0, &params, static_cast<uint32_t>(downloadData_.size()), downloadData_.data());
    } else {
        pclANTFSClient_->SendDownloadResponse(1, nullptr, 0, nullptr);
    }
}

std::optional<FitFileIdMesg> VLAntFSClientChannel::fitFileIdForFile(const std::string& path) {
    // A reader of its own: the response thread must not share a parse's decoder. It reads in
    // chunks, and on into files stored back to back.
    VLFitFileReader reader(path);
    for (;;) {
        const FitConvertResult r = reader.read();
        if (r == FitConvertResult::Continue)
            continue;
        if (r != FitConvertResult::MessageAvailable)
            return std::nullopt;  // ended, damaged, not FIT or empty: no file_id
        if (reader.messageNumber() == FIT_MESG_NUM_FILE_ID)
            return reader.record<FitFileIdMesg>();
    }
}

bool VLAntFSClientChannel::fitEntry(VLAntFSDirectory::Entry& entry, const std::string& path) {
    auto id = fitFileIdForFile(path);
    if (!id)
        return false;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    entry.ucFileDataType = VLAntFSDirectory::kFitDataType;
    entry.ucFileSubType = id->type;
    entry.usFileNumber = id->number;
    entry.ucSpecificFlags = 0;
    entry.ucGeneralFlags = 0x80;
    entry.ulFileSize = ec ? 0 : static_cast<uint32_t>(size);
    entry.ulDate = id->time_created;
    return true;
}

std::vector<std::string> VLAntFSClientChannel::indexedFiles() const {
    {
        std::lock_guard<std::mutex> lock(directoryMutex_);
        if (directoryListing_)
            return *directoryListing_;
    }
    return listing();
}

std::optional<std::vector<uint8_t>> VLAntFSClientChannel::fitFileDataForIndex(uint16_t index) {
    if (index == 0) {
        const auto files = listing();
        {
            std::lock_guard<std::mutex> lock(directoryMutex_);
            directoryListing_ = files;
        }
        const uint32_t now = VLFitParser::getTimestampFromDate(platform::Clock::wallNow());
        std::vector<uint8_t> dir{1, 16, 0, 0, 0, 0, 0, 0};
        put32(dir, now);
        put32(dir, now);
        for (size_t n = 0; n < files.size(); ++n) {
            VLAntFSDirectory::Entry e;
            if (!fitEntry(e, files[n]))
                continue;
            put16(dir, static_cast<uint16_t>(n + 1));
            dir.push_back(e.ucFileDataType);
            dir.push_back(e.ucFileSubType);
            put16(dir, e.usFileNumber);
            dir.push_back(e.ucSpecificFlags);
            dir.push_back(e.ucGeneralFlags);
            put32(dir, e.ulFileSize);
            put32(dir, e.ulDate);
        }
        return dir;
    }
    const auto files = indexedFiles();
    if (index > files.size())
        return std::nullopt;
    VLAntFSDirectory::Entry e;
    if (!fitEntry(e, files[index - 1]))
        return std::nullopt;
    return readFile(files[index - 1]);
}

void VLAntFSClientChannel::close() {
    // Nothing more reaches the owner, unless it is still to be told that the link was lost. Let go
    // of before the link closes: the change waits for news under way, whose receiver may start
    // the link (and so wait for the close).
    if (!isLost())
        setAntFSDelegate(nullptr);
    VLAntFSChannel::close();
}
