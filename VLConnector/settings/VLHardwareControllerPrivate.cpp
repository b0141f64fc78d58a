#include "VLConnector/settings/VLHardwareControllerPrivate.h"

VLHardwareControllerPrivate::VLHardwareControllerPrivate(
    VLHardwareControllerDelegate* delegate, std::shared_ptr<VLAntLibClient> antController)
    : delegate_(delegate), antController_(std::move(antController)) {}

void VLHardwareControllerPrivate::setAntController(std::shared_ptr<VLAntLibClient> antController) {
    antController_ = std::move(antController);
    if (antController_)
        antController_->setAntLib(antLib_);
}
