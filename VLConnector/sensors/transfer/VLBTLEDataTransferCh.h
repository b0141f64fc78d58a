#pragma once
// The data transfer characteristic (0xE007): uploads one blob (the display's binary
// configuration) after asking the device by digest whether it already holds it, one
// acknowledged packet at a time, and frames the display's live update packets.
//
// Answers are decoded on the Bluetooth queue without the decoder lock; every delegate call is
// made on the main thread.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "VLConnector/btle/VLControlPointDecoder.h"
#include "VLConnector/sensors/transfer/VLBTLEDataStream.h"
#include "platform/runtime/Scheduler.h"

class VLBTLEDataTransferDelegate {
  public:
    virtual ~VLBTLEDataTransferDelegate() = default;
    virtual void dataPacketSent(int32_t bytesSent, int32_t totalBytes) = 0;
    virtual void dataTransferFinished(bool success) = 0;
    virtual void dataTransferCanceled() = 0;
    virtual void dataTransferStarted(int32_t totalBytes) = 0;
};

class VLBTLEDataTransferCh : public VLControlPointDecoder {
  public:
    static constexpr uint16_t kCharacteristicNumber = 0xE007;
    static constexpr double kCancelTimeout = 20.0;
    // How long one packet of an upload waits for the device's answer before the upload ends as
    // failed: a device that stops answering while the link stays up must not hold it for ever.
    static constexpr double kPacketTimeout = 20.0;
    // The init transfer request announces the blob's length in 16 bits.
    static constexpr size_t kMaxBlobSize = 0xFFFF;
    static constexpr uint8_t kInitTransferOpcode = 0x03;

    VLBTLEDataTransferCh();
    ~VLBTLEDataTransferCh() override;

    // NO when not ready (an upload runs, a cancel is pending, the last upload's outcome is not
    // told yet, or notifications are off); asked from two threads at once, one starts. None:
    // sends the delete request and answers NO. A blob longer than kMaxBlobSize is refused with NO
    // and nothing written. Otherwise starts the upload with the first hash check and answers YES.
    bool performDataTransfer(const std::optional<std::vector<uint8_t>>& data);
    bool cancelDataTransfer();
    bool isTransferReady() const;
    // A live packet written: whether it went out and, when the device answers its write, the
    // number by which takeWriteAnswer names that answer.
    struct PacketWrite {
        bool written = false;
        std::optional<uint64_t> answer;
        explicit operator bool() const { return written; }
    };
    PacketWrite sendElementUpdates(const std::vector<std::vector<uint8_t>>& records,
                                   uint8_t pageKey);
    PacketWrite sendPageUpdates(const std::vector<std::vector<uint8_t>>& records);
    // The device answered a write with response on the characteristic: the number of the write
    // it answered; none when no write waits for an answer. A device answers its writes one
    // each, in the order written, or its link goes (the characteristic is bound anew then);
    // nothing in an answer tells which write it answers but its place.
    std::optional<uint64_t> takeWriteAnswer();

    bool decodeCharacteristicData() override;
    void reset() override;
    const char* className() const override { return "VLBTLEDataTransferCh"; }

    std::shared_ptr<VLBTLEDataTransferDelegate> transferDelegate() const;
    void setTransferDelegate(std::shared_ptr<VLBTLEDataTransferDelegate> delegate);
    bool transferCanceled() const { return transferCanceled_; }
    void setTransferCanceled(bool canceled) { transferCanceled_ = canceled; }
    int32_t totalBytesSent() const { return totalBytesSent_; }
    double txStartTime() const { return txStartTime_; }
    bool isTransferring() const;

  protected:
    // The device refused a write of an upload packet at the link: that upload ends as failed,
    // once (a cancelled one ends as its cancel does).
    void unkeptWriteWasRefused(const Bytes& packet, uint64_t tag,
                               const platform::ble::Error& error) override;

  private:
    bool isLinkReady() const;
    // Under mutex_: no upload runs, none is being cancelled, and the last one's end was told.
    bool isIdleLocked() const;
    uint8_t sendHashCheck();
    bool sendInitTransferRequest();
    bool sendDataPacket();
    // The device's answer to an upload packet: the upload goes on or ends. Whether a packet
    // went out in answer (NO when the upload ended, or was cancelled meanwhile).
    bool takeAnswer(uint8_t request, bool success);
    void transferFinished(bool success);
    void transferDidCancel();
    // (Re)starts the wait for the answer to the upload packet about to be written (its opcode:
    // hash check, init transfer, data or end of data), before it is written, as the answer may
    // come at once; stopped when the upload ends, is cancelled or reset.
    void awaitPacketAnswer(uint8_t request);
    // Whether an answer to `request` answers the packet the upload waits for; if so, the wait
    // is over. Answers carry no sequence: one that comes late, after its upload timed out, is
    // not taken for another packet of the next upload.
    bool takesAnswerTo(uint8_t request);
    void stopAwaitingPacketAnswer();
    void packetAnswerTimedOut(uint64_t wait);
    void notifyDelegate(std::function<void(VLBTLEDataTransferDelegate&)> call);
    // Writes as writeToCharacteristic(bytes), or with response when `withResponse`; a write
    // with response goes among those awaiting an answer. A packet of the upload running is
    // written as its own (its number), so that a refusal of it ends that upload.
    PacketWrite writeNoted(std::span<const uint8_t> bytes, bool withResponse = false);
    PacketWrite writeUploadPacket(std::span<const uint8_t> bytes);

    mutable std::mutex mutex_;  // guards the delegate, the stream and the timers
    std::shared_ptr<VLBTLEDataTransferDelegate> transferDelegate_;
    std::shared_ptr<VLBTLEDataStream> txData_;
    std::atomic<int32_t> totalBytesSent_{0};
    double txStartTime_ = 0;
    std::atomic<bool> transferCanceled_{false};
    // A cancel asked and not yet ending: the first notification or the cancel time-out ends it,
    // once (later notifications before the end is told find it taken).
    std::atomic<bool> cancelPending_{false};
    // An upload has ended and its outcome is on its way to the main thread: the next upload
    // waits for it, so that the outcome is not taken for the next upload's.
    std::atomic<bool> outcomeOnItsWay_{false};
    platform::Cancellable cancelTimer_;
    platform::Cancellable packetTimer_;
    uint64_t packetWait_ = 0;  // which wait packetTimer_ belongs to (guarded by mutex_)
    uint8_t awaitedAnswer_ = 0;  // the packet whose answer the upload waits for, 0 none (mutex_)
    uint64_t upload_ = 0;        // the number of the upload running or last run (mutex_)
    uint64_t endedUpload_ = 0;   // the last upload whose end was told or is on its way (mutex_)
    // The numbers of the writes with response whose answers are still to come, oldest first;
    // the lock also keeps their order the order of the writes.
    std::mutex writesMutex_;
    std::deque<uint64_t> writesAwaitingAnswer_;
    inline static std::atomic<uint64_t> lastWriteNumber_{0};
};
