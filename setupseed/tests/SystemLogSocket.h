#pragma once
// Test fixture: a system log socket that takes connections, at a private path, for as long as
// the object lives; the install log's check for a reachable system log looks there. Tests that
// read standard error use it, so that what they read does not depend on the machine's log.

#include <string>

namespace setupseed::testing {

class SystemLogSocket {
  public:
    SystemLogSocket();
    ~SystemLogSocket();
    SystemLogSocket(const SystemLogSocket&) = delete;
    SystemLogSocket& operator=(const SystemLogSocket&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string dir_;
    std::string path_;
    int fd_ = -1;
};

}  // namespace setupseed::testing
