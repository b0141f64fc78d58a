#pragma once
// The bootloader behind a sensor's firmware control point (0xE002): takes a firmware image as
// the library sends it (init 0x03, block start 0x04, data 0x05 with its sequence number, block
// end 0x06 with the block's length, end of transfer 0x07, reboot 0x08), acknowledges each packet
// with [0x02, 0x00], and answers the init and the end as [0x01, opcode, status, ...]. It keeps
// what it received: every transfer, the image it assembled, what broke it, and how it answered
// its end; the image it holds is the one of the last end it accepted, the image it runs the one
// held at its last reboot.
//
// A packet written again (the library repeats its last packet until acknowledged) is taken once
// and acknowledged again; a packet out of its place (a sequence number skipped, data outside a
// block, a block whose end names another length, an address written twice) breaks the transfer,
// whose end the bootloader then refuses (status 4). It may refuse every transfer packet in its
// own form (a result byte: the init and the end answered with it, blocks left unacknowledged).
//
//   SimBootloader boot(SimBootloader::Personality::draw(seed));
//   rule.respond = [&boot](const Bytes& w) { return boot.answer(w).value_or(...); };

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ble/Types.h"

namespace sim::ble {

class SimBootloader {
  public:
    using Bytes = platform::ble::Bytes;
    using Image = std::map<uint32_t, Bytes>;  // code by block start address

    struct Personality {
        // The init reply's image flag: 0 asks for the plain image of a package.
        uint8_t imageFlag = 1;
        uint8_t commandVersion = 2;
        static Personality draw(uint64_t seed);
        std::string describe() const;
    };

    // One transfer, from the init the bootloader took.
    struct Transfer {
        Image image;                 // the blocks it completed
        std::optional<std::string> broken;  // what was out of its place
        std::optional<uint8_t> endStatus;   // how it answered the end (none: not yet)
        bool accepted() const { return endStatus == 1; }
    };

    SimBootloader();
    explicit SimBootloader(Personality personality);
    const Personality& personality() const { return personality_; }

    // The indications a write to the control point brings; none when the write is no transfer
    // packet (another request of the control point). A reboot is answered by nothing.
    std::optional<std::vector<Bytes>> answer(const Bytes& written);
    // Refuses every transfer packet with `result` from now on (0: takes them again).
    void setRefusal(uint8_t result);

    std::vector<Transfer> transfers() const;
    // The image of the last end accepted (none before one).
    std::optional<Image> held() const;
    std::optional<Image> running() const;
    int reboots() const;
    // Every init written to it (a transfer's, a query's, one asked alone), refused or taken.
    int initsHeard() const;

  private:
    struct Block {
        uint32_t address = 0;
        Bytes code;
        uint8_t nextSequence = 0;
        std::optional<Bytes> lastData;  // the last data packet taken, to know it again
    };
    std::vector<Bytes> takeLocked(const Bytes& written);
    void breakLocked(const std::string& why);

    Personality personality_;
    mutable std::mutex mutex_;  // written on the radio's queue, read by the checks
    uint8_t refusal_ = 0;
    std::vector<Transfer> transfers_;
    bool open_ = false;          // an init was taken and its end not yet answered
    std::optional<Block> block_;  // the block being received
    std::optional<Block> closed_;  // the last block closed, to know its end again
    std::optional<Image> held_, running_;
    int reboots_ = 0;
    int initsHeard_ = 0;
};

}  // namespace sim::ble
