#include "VLConnector/display/service/VLDisplayFirmwareLink.h"

#include "VLConnector/firmware/VLBTLEFirmwareUpdateService.h"

namespace {
class FirmwareServiceLink : public VLDisplayFirmwareLink {
  public:
    explicit FirmwareServiceLink(std::shared_ptr<VLBTLEFirmwareUpdateService> s)
        : service_(std::move(s)) {}
    bool sendConnectionConfirmForRole(int32_t role, const std::string& deviceName,
                                      const std::string& appUUID,
                                      const std::string& appName) override {
        return service_->sendConnectionConfirmForRole(role, deviceName, appUUID, appName);
    }
    bool sendShutdown() override { return service_->sendShutdown(); }
    std::shared_ptr<VLBTLEFirmwareUpdateService> firmwareUpdateService() const override {
        return service_;
    }

  private:
    std::shared_ptr<VLBTLEFirmwareUpdateService> service_;
};
}  // namespace

std::shared_ptr<VLDisplayFirmwareLink> VLDisplayFirmwareLink::linkTo(
    std::shared_ptr<VLBTLEFirmwareUpdateService> service) {
    return service ? std::make_shared<FirmwareServiceLink>(std::move(service)) : nullptr;
}
