#pragma once
// What the display service asks of the firmware service that carries the connection control
// point (0xE009): the confirmation handshake and the shutdown request. The link over the real
// firmware service forwards to it; tests put a stand-in in its place.

#include <cstdint>
#include <memory>
#include <string>

class VLBTLEFirmwareUpdateService;

class VLDisplayFirmwareLink {
  public:
    virtual ~VLDisplayFirmwareLink() = default;
    virtual bool sendConnectionConfirmForRole(int32_t role, const std::string& deviceName,
                                              const std::string& appUUID,
                                              const std::string& appName) = 0;
    virtual bool sendShutdown() = 0;
    // The firmware service behind the link; none for a stand-in.
    virtual std::shared_ptr<VLBTLEFirmwareUpdateService> firmwareUpdateService() const {
        return nullptr;
    }

    static std::shared_ptr<VLDisplayFirmwareLink> linkTo(
        std::shared_ptr<VLBTLEFirmwareUpdateService> service);
};
