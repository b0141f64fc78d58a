#include "sim/ant/SimAntPtyStick.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace simant {

SimAntPtyStick::SimAntPtyStick(std::shared_ptr<SimAntChip> chip) : chip_(std::move(chip)) {}

SimAntPtyStick::~SimAntPtyStick() {
    ticker_.reset();
    unplug();
    chip_->setOutput(nullptr);
}

bool SimAntPtyStick::start() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0)
        return false;
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
        ::close(master_);
        master_ = -1;
        return false;
    }
    char name[128] = {};
    if (ptsname_r(master_, name, sizeof name) != 0) {
        ::close(master_);
        master_ = -1;
        return false;
    }
    ttyPath_ = name;
    // A radio does not wait for its listener: what the host does not take in time is lost.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    keepSlave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (keepSlave_ >= 0) {
        // Raw from the start, so that nothing the host writes is echoed or translated.
        termios raw{};
        tcgetattr(keepSlave_, &raw);
        cfmakeraw(&raw);
        tcsetattr(keepSlave_, TCSANOW, &raw);
    }
    const int master = master_;
    chip_->setOutput([master](const Bytes& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t count = ::write(master, bytes.data() + done, bytes.size() - done);
            if (count > 0) {
                done += static_cast<size_t>(count);
            } else if (count < 0 && errno == EINTR) {
                continue;
            } else {
                return;  // the host side is gone or full
            }
        }
    });
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) {
        unplug();
        return false;
    }
    server_ = std::thread([this] { serve(); });
    ticker_ = std::make_unique<SimAntTicker>(chip_);
    return true;
}

void SimAntPtyStick::serve() {
    uint8_t buffer[256];
    while (!stop_) {
        // Sleeps until the host writes or the stick is unplugged.
        pollfd watch[2] = {{master_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        const int ready = poll(watch, 2, -1);
        if (ready <= 0 || watch[1].revents != 0)
            continue;
        if (!(watch[0].revents & POLLIN)) {
            poll(nullptr, 0, 10);  // hung up for a moment: do not spin
            continue;
        }
        const ssize_t count = ::read(master_, buffer, sizeof buffer);
        if (count > 0)
            chip_->receive(buffer, static_cast<size_t>(count));
    }
}

void SimAntPtyStick::unplug() {
    chip_->setOutput(nullptr);
    stop_ = true;
    if (stopPipe_[1] >= 0) {
        const char stop = 0;
        while (::write(stopPipe_[1], &stop, 1) < 0 && errno == EINTR) {
        }
    }
    if (server_.joinable())
        server_.join();
    for (int& end : stopPipe_) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
    if (keepSlave_ >= 0) {
        ::close(keepSlave_);
        keepSlave_ = -1;
    }
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

}  // namespace simant
