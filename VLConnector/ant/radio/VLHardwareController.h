#pragma once
// Connects the ANT controller to an ANT USB stick: opens the library face on the stick, runs
// the start-up exchange with the radio, reports the stick to the connector, and from then on
// copies every response and channel event into an ANT message buffer and hands it to its own
// receive queue "VL_SERIAL_RX", where the ANT controller, its channels and the decoders work.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "VLConnector/ant/radio/link/VLANTLib.h"
#include "VLConnector/settings/VLHardwareControllerPrivate.h"
#include "platform/runtime/NotificationCenter.h"

class VLAntControllerImpl;
namespace platform {
class DispatchQueue;
}

inline constexpr const char* VLApplicationWillTerminateNotification =
    "NSApplicationWillTerminateNotification";

class VLHardwareController : public VLHardwareControllerPrivate,
                             public VLANTLibResponseDelegate,
                             public VLANTLibChannelEventDelegate,
                             public std::enable_shared_from_this<VLHardwareController> {
  public:
    // Opens the library face; the default opens ANT USB stick n. Tests open a simulated port.
    using LibOpener = std::function<std::shared_ptr<VLANTLib>(
        VLANTLibResponseDelegate* delegate, uint8_t deviceNumber, uint32_t baudRate)>;

    // The delegate (the connector) is not owned; the ANT controller is shared.
    static std::shared_ptr<VLHardwareController> initWithDelegate(
        VLHardwareControllerDelegate* delegate, std::shared_ptr<VLAntLibClient> antController);
    ~VLHardwareController() override;

    bool openUSBSession(uint32_t baudRate, uint8_t deviceNumber = 0) override;
    void closeSession() override;
    bool reset() override;
    void prepareForBackground() override {}
    void setLibOpener(LibOpener opener) { opener_ = std::move(opener); }

    // VLANTLibResponseDelegate / VLANTLibChannelEventDelegate (library message thread).
    void didReceiveResponse(uint8_t channel, uint8_t messageCode,
                            const uint8_t* responseBuffer) override;
    void didReceiveChannelEvent(uint8_t channel, uint8_t messageCode,
                                const uint8_t* rxBuffer) override;

    const std::shared_ptr<platform::DispatchQueue>& receiveQueue() const { return receiveQueue_; }

  private:
    VLHardwareController(VLHardwareControllerDelegate* delegate,
                         std::shared_ptr<VLAntLibClient> antController);
    void startupResponse(uint8_t messageCode, const uint8_t* responseBuffer);
    void endStartup();
    // Queued for the receive queue with the session that received it.
    using Session = VLAntSessionGate::Session;
    void forwardResponseToAntController(std::optional<Session> session,
                                        const VLAntMessageBuffer& buffer);
    void forwardChannelEventToAntController(std::optional<Session> session, uint8_t event,
                                            uint8_t channel, const VLAntMessageBuffer& buffer);

    LibOpener opener_;
    std::shared_ptr<platform::DispatchQueue> receiveQueue_;
    std::mutex theEventLock_;
    std::mutex theResponseLock_;
    std::mutex sessionMutex_;  // opening_ and the library's coming and going
    bool opening_ = false;
    std::atomic<bool> connected_{false};
    std::atomic<bool> channelEventsAssigned_{false};  // in this session
    platform::NotificationObserver terminateObserver_;
};
