#pragma once
// One connection to the D-Bus system bus (sdbus-c++), served by its own I/O thread. The address
// is the library's rule: DBUS_SYSTEM_BUS_ADDRESS when it is set, else the system's socket.
//
// sdbus-c++ connections are not thread-safe, so everything on the bus happens on the I/O thread:
// other threads post() work to it; method calls are asynchronous and their replies, like the
// signals, are handled there. A bus that goes away ends the thread and is reported once; it never
// throws out of the thread.

#include <sdbus-c++/sdbus-c++.h>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::ble::bluez {

class BusConnection : public std::enable_shared_from_this<BusConnection> {
  public:
    // `reply` is none when `error` is set.
    using ReplyHandler = std::function<void(sdbus::MethodReply* reply, const sdbus::Error* error)>;
    using ArgumentWriter = std::function<void(sdbus::MethodCall& call)>;
    using SignalHandler = std::function<void(sdbus::Message& signal)>;
    using LostHandler = std::function<void(const std::string& why)>;

    // Opens the system bus; none with `error` filled when it cannot.
    static std::shared_ptr<BusConnection> openSystemBus(std::string* error);
    ~BusConnection();
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    // Before start() only: a blocking org.freedesktop.DBus.Peer.Ping of `service` (which starts
    // a bus-activated service). False with `error` filled when it does not answer in time.
    bool ping(const std::string& service, std::chrono::milliseconds timeout, std::string* error);

    // Starts the I/O thread, which first adds the match rules, then serves posted work, replies
    // and signals. `onSignal` gets every signal that matches; `onLost` runs once, on the I/O
    // thread, when the bus goes away.
    void start(std::vector<std::string> matchRules, SignalHandler onSignal, LostHandler onLost);
    // Runs `work` on the I/O thread, in order; dropped once the thread has ended.
    void post(std::function<void()> work);
    bool isBusThread() const;

    // I/O thread only: an asynchronous method call; `onReply` runs on the I/O thread with the
    // reply or the error (a time-out is org.freedesktop.DBus.Error.NoReply). A call that cannot
    // be sent answers at once with an error.
    void call(const std::string& destination, const std::string& path, const std::string& interface,
              const std::string& method, const ArgumentWriter& writeArguments, ReplyHandler onReply,
              std::chrono::milliseconds timeout);

    // Ends the I/O thread and waits for it (unless called on it). Idempotent.
    void stop();
    // Work for the I/O thread's last turn when the process exits (set before start()); what it
    // sends goes out before the thread ends.
    void setExitWork(std::function<void()> work);
    // The process exits: the exit work, then stop().
    void stopAtExit();

  private:
    explicit BusConnection(std::unique_ptr<sdbus::IConnection> connection);
    void run();
    bool runPostedWork();
    sdbus::IProxy& proxyFor(const std::string& destination, const std::string& path);
    void wake();

    std::unique_ptr<sdbus::IConnection> connection_;
    int wakeFd_ = -1;
    SignalHandler onSignal_;
    LostHandler onLost_;
    std::function<void()> exitWork_;
    std::vector<std::string> matchRules_;
    // I/O thread only.
    std::map<std::pair<std::string, std::string>, std::unique_ptr<sdbus::IProxy>> proxies_;

    mutable std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
    bool stopping_ = false;
    bool exiting_ = false;
    bool ended_ = false;
    std::thread thread_;
    std::thread::id threadId_;
};

}  // namespace platform::ble::bluez
