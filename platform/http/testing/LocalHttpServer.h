#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: one thread, one request per connection,
// answers from a handler. Port 0 picks a free port.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::http::testing {

struct ReceivedRequest {
    std::string method;
    std::string target;                          // path and query
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

struct Reply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool sendContentLength = true;  // false: the body ends where the connection closes
};

class LocalHttpServer {
  public:
    using Handler = std::function<Reply(const ReceivedRequest&)>;

    explicit LocalHttpServer(Handler handler);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const;
    // Every request received so far, in order.
    std::vector<ReceivedRequest> requests() const;

  private:
    void serve();
    void handle(int fd);

    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
    std::thread thread_;
};

}  // namespace platform::http::testing
