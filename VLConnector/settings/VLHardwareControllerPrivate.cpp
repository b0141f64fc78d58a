#include "VLConnector/settings/VLHardwareControllerPrivate.h"

VLHardwareControllerPrivate::VLHardwareControllerPrivate(
    VLHardwareControllerDelegate* delegate, std::shared_ptr<VLAntLibClient> antController)
    : delegate_(delegate), antController_(std::move(antController)) {}

std::shared_ptr<VLAntLibClient> VLHardwareControllerPrivate::antController() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return antController_;
}

void VLHardwareControllerPrivate::setAntController(std::shared_ptr<VLAntLibClient> antController) {
    std::shared_ptr<VLANTLib> lib;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        antController_ = antController;
        lib = antLib_;
    }
    if (antController)
        antController->setAntLib(std::move(lib));
}

std::shared_ptr<VLANTLib> VLHardwareControllerPrivate::antLib() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return antLib_;
}

void VLHardwareControllerPrivate::setAntLib(std::shared_ptr<VLANTLib> antLib) {
    std::lock_guard<std::mutex> lock(mutex_);
    antLib_ = std::move(antLib);
}
