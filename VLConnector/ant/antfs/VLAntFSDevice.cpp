#include "VLConnector/ant/antfs/VLAntFSDevice.h"

#include <mutex>

namespace {
std::mutex closerMutex;
VLAntFSDevice::ChannelCloser& closer() {
    static VLAntFSDevice::ChannelCloser c;
    return c;
}
}  // namespace

void VLAntFSDevice::setChannelCloser(ChannelCloser c) {
    std::lock_guard<std::mutex> lock(closerMutex);
    closer() = std::move(c);
}

VLAntFSDevice::~VLAntFSDevice() {
    delegate_ = nullptr;
    if (auto channel = std::move(antFSChannel_)) {
        ChannelCloser c;
        {
            std::lock_guard<std::mutex> lock(closerMutex);
            c = closer();
        }
        if (c)
            c(std::move(channel));
        else
            channel->close();
    }
}

void VLAntFSDevice::setAntFSChannel(std::shared_ptr<VLAntFSChannel> channel) {
    antFSChannel_ = std::move(channel);
}

void VLAntFSDevice::close() {
    if (auto channel = std::move(antFSChannel_))
        channel->close();
}
