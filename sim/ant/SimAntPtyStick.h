#pragma once
// A simulated ANT USB stick on a pseudo-terminal: the chip sits on the master side, and the
// host opens the slave tty as it opens a real stick's tty.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "sim/ant/SimAntChip.h"
#include "sim/ant/SimAntTicker.h"

namespace simant {

class SimAntPtyStick {
  public:
    explicit SimAntPtyStick(std::shared_ptr<SimAntChip> chip = std::make_shared<SimAntChip>());
    ~SimAntPtyStick();
    SimAntPtyStick(const SimAntPtyStick&) = delete;
    SimAntPtyStick& operator=(const SimAntPtyStick&) = delete;

    // Creates the pseudo-terminal; false if the system has none to give.
    bool start();
    // The tty the host opens (for instance /dev/pts/3).
    const std::string& ttyPath() const { return ttyPath_; }
    SimAntChip& chip() { return *chip_; }
    // Closes the master side: the host's tty hangs up, as when a stick is pulled out.
    void unplug();

  private:
    void serve();

    std::shared_ptr<SimAntChip> chip_;
    int master_ = -1;
    int keepSlave_ = -1;          // keeps the tty from hanging up before the host opens it
    int stopPipe_[2] = {-1, -1};  // a byte on it ends the server's wait
    std::string ttyPath_;
    std::atomic<bool> stop_{false};
    std::thread server_;
    std::unique_ptr<SimAntTicker> ticker_;
};

}  // namespace simant
