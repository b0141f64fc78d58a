#pragma once
// What the display service needs of the firmware service that carries the connection control
// point (0xE009): the confirmation handshake and the shutdown request, and the events of that
// control point. The firmware service implements VLConnectionConfirmationService.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class VLConnectionControlPointChDelegate {
  public:
    virtual ~VLConnectionControlPointChDelegate() = default;
    virtual void connectionControlPointNotAvailable() = 0;
    virtual void connectionControlPointDidBecomeAvailable() = 0;
    // userInfo for result 3: "appName" and "result".
    virtual void connectionControlPointDidRespondWithResult(
        uint8_t result, const std::map<std::string, std::string>& userInfo) = 0;
};

class VLConnectionConfirmationService {
  public:
    virtual ~VLConnectionConfirmationService() = default;
    virtual bool sendConnectionConfirmForRole(int32_t role, const std::string& deviceName,
                                              const std::string& appUUID,
                                              const std::string& appName) = 0;
    virtual bool sendShutdown() = 0;
    virtual void setConnectionDelegate(std::weak_ptr<VLConnectionControlPointChDelegate> d) = 0;
};
