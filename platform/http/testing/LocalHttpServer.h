#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: one thread, one request per connection,
// answers from a handler. Port 0 picks a free port.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform::http::testing {

struct ReceivedRequest {
    std::string method;
    std::string target;                          // path and query
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// The connection of a streamed answer, after its headers went out.
class BodyStream {
  public:
    explicit BodyStream(int fd) : fd_(fd) {}
    // Sends the bytes; false once the client has gone or stopped reading for 10 s.
    bool send(std::string_view data);
    // Waits until the client closes its side; false when it has not within the time.
    bool waitUntilClientGone(int milliseconds);

  private:
    int fd_;
};

struct Reply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool sendContentLength = true;  // false: the body ends where the connection closes
    // When set, the body is what this function sends (`body` is not sent, and no
    // Content-Length goes out but one in `headers`); the connection closes when it returns.
    std::function<void(BodyStream&)> stream;
    // The whole answer is `body` as it stands, status line and headers included (then `stream`,
    // when set): for answers that break HTTP's rules.
    bool raw = false;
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
