#pragma once
// The notifications one calibrator observes, by name and sender. Observing a name and sender
// that is already observed replaces the registration, so one answer reaches its handler once.

#include <string>
#include <vector>

#include "platform/runtime/NotificationCenter.h"

class VLCalibrationObservations {
  public:
    using Handler = platform::NotificationCenter::Handler;

    // sender null: any sender.
    void observe(const std::string& name, const void* sender, Handler handler);
    void stopObserving(const std::string& name, const void* sender);
    // Every registration of the name, whatever its sender.
    void stopObserving(const std::string& name);
    void stopObservingAll() { entries_.clear(); }
    bool isObserving(const std::string& name) const;

  private:
    struct Entry {
        std::string name;
        const void* sender;
        platform::NotificationObserver observer;
    };
    std::vector<Entry> entries_;
};
