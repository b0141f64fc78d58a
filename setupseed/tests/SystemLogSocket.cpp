#include "SystemLogSocket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "platform/syslog/SysLog.h"

namespace setupseed::testing {

SystemLogSocket::SystemLogSocket() {
    std::string pattern = std::filesystem::temp_directory_path() / "setupseed-log-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        throw std::runtime_error("cannot make " + pattern);
    dir_ = buffer.data();
    path_ = dir_ + "/log";
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind " + path_);
    platform::syslog::setSocketPath(path_);
}

SystemLogSocket::~SystemLogSocket() {
    platform::syslog::setSocketPath("");
    ::close(fd_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

}  // namespace setupseed::testing
