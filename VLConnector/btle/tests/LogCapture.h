#pragma once
// Collects the library's debug log lines while it lives.

#include <mutex>
#include <string>
#include <vector>

#include "VLConnector/core/VLAPIDebugLog.h"

class LogCapture : public VLDebugLoggerDelegate {
  public:
    LogCapture() { VLDebugLogger::setDelegate(this); }
    ~LogCapture() override { VLDebugLogger::setDelegate(nullptr); }

    void logVLConnectorAsync(bool, int32_t, int32_t, int32_t, const char*, const char*, int32_t,
                             const std::any&, const std::string& message) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(message);
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& text) const {
        for (const auto& l : lines()) {
            if (l.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};
