#include "platform/ble/bluez/BusConnection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/ble/bluez/BluezErrors.h"
#include "platform/runtime/DispatchQueue.h"

namespace platform::ble::bluez {

namespace {

// Connections whose I/O thread may still run when the process exits. Their threads are ended
// before the runtime's own statics go away (the handler is registered after those were made).
struct RunningConnections {
    std::mutex mutex;
    std::vector<std::weak_ptr<BusConnection>> connections;
};

RunningConnections& running() {
    static RunningConnections& r = *new RunningConnections;
    return r;
}

void stopAllAtExit() {
    std::vector<std::shared_ptr<BusConnection>> alive;
    {
        std::lock_guard<std::mutex> lock(running().mutex);
        for (const auto& weak : running().connections) {
            if (auto c = weak.lock())
                alive.push_back(c);
        }
        running().connections.clear();
    }
    for (const auto& c : alive)
        c->stopAtExit();
}

void registerRunning(const std::shared_ptr<BusConnection>& connection) {
    static std::once_flag once;
    std::call_once(once, [] {
        // Made before the handler is registered, so destroyed after it ran. sdbus-c++ makes the
        // one behind every plain message (each Variant a signal or a reply is read into) on first
        // use: were that after this point, it would be gone while the I/O thread still reads.
        DispatchQueue::main();
        DispatchQueue::global();
        [[maybe_unused]] sdbus::Variant madeBeforeTheHandler;
        std::atexit(stopAllAtExit);
    });
    std::lock_guard<std::mutex> lock(running().mutex);
    std::erase_if(running().connections, [](const auto& weak) { return weak.expired(); });
    running().connections.push_back(connection);
}

}  // namespace

BusConnection::BusConnection(std::unique_ptr<sdbus::IConnection> connection)
    : connection_(std::move(connection)), wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

BusConnection::~BusConnection() {
    if (thread_.joinable()) {
        // Only the I/O thread itself can hold the last reference while it runs.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
    proxies_.clear();
    connection_.reset();
    if (wakeFd_ >= 0)
        close(wakeFd_);
}

std::shared_ptr<BusConnection> BusConnection::openSystemBus(std::string* error) {
    try {
        auto connection = sdbus::createSystemBusConnection();
        auto bus = std::shared_ptr<BusConnection>(new BusConnection(std::move(connection)));
        if (bus->wakeFd_ < 0) {
            if (error)
                *error = std::string("no event descriptor: ") + std::strerror(errno);
            return nullptr;
        }
        return bus;
    } catch (const sdbus::Error& e) {
        if (error)
            *error = "no system bus (" + describeBusError(e.getName(), e.getMessage()) + ")";
    } catch (const std::exception& e) {
        if (error)
            *error = std::string("no system bus (") + e.what() + ")";
    }
    return nullptr;
}

bool BusConnection::ping(const std::string& service, std::chrono::milliseconds timeout,
                         std::string* error) {
    try {
        auto proxy = sdbus::createProxy(*connection_, service, "/");
        auto call = proxy->createMethodCall("org.freedesktop.DBus.Peer", "Ping");
        proxy->callMethod(call, static_cast<uint64_t>(timeout.count()) * 1000);
        return true;
    } catch (const sdbus::Error& e) {
        if (error)
            *error = service + " does not answer on the system bus (" +
                     describeBusError(e.getName(), e.getMessage()) + ")";
    } catch (const std::exception& e) {
        if (error)
            *error = service + " does not answer on the system bus (" + e.what() + ")";
    }
    return false;
}

void BusConnection::start(std::vector<std::string> matchRules, SignalHandler onSignal,
                          LostHandler onLost) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable() || ended_)
        return;
    matchRules_ = std::move(matchRules);
    onSignal_ = std::move(onSignal);
    onLost_ = std::move(onLost);
    thread_ = std::thread([self = shared_from_this()] { self->run(); });
    threadId_ = thread_.get_id();
    registerRunning(shared_from_this());
}

void BusConnection::post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ended_ || stopping_)
            return;
        posted_.push_back(std::move(work));
    }
    wake();
}

bool BusConnection::isBusThread() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threadId_ == std::this_thread::get_id();
}

void BusConnection::wake() {
    uint64_t one = 1;
    [[maybe_unused]] auto n = write(wakeFd_, &one, sizeof one);
}

void BusConnection::stop() {
    std::thread toJoin;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
            toJoin = std::move(thread_);
    }
    wake();
    if (toJoin.joinable())
        toJoin.join();
}

void BusConnection::setExitWork(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(mutex_);
    exitWork_ = std::move(work);
}

void BusConnection::stopAtExit() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        exiting_ = true;
    }
    stop();
}

bool BusConnection::runPostedWork() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_)
                return false;
            if (posted_.empty())
                return true;
            work = std::move(posted_.front());
            posted_.pop_front();
        }
        try {
            work();
        } catch (const std::exception&) {
            // Work on the bus reports its own failures; nothing may end the thread.
        }
    }
}

sdbus::IProxy& BusConnection::proxyFor(const std::string& destination, const std::string& path) {
    auto& proxy = proxies_[{destination, path}];
    if (!proxy)
        proxy = sdbus::createProxy(*connection_, destination, path);
    return *proxy;
}

void BusConnection::call(const std::string& destination, const std::string& path,
                         const std::string& interface, const std::string& method,
                         const ArgumentWriter& writeArguments, ReplyHandler onReply,
                         std::chrono::milliseconds timeout) {
    auto fail = [this, onReply](sdbus::Error error) {
        post([onReply, error] { onReply(nullptr, &error); });
    };
    try {
        auto& proxy = proxyFor(destination, path);
        auto call = proxy.createMethodCall(interface, method);
        if (writeArguments)
            writeArguments(call);
        proxy.callMethod(
            call,
            [onReply](sdbus::MethodReply& reply, const sdbus::Error* error) {
                try {
                    onReply(error ? nullptr : &reply, error);
                } catch (const std::exception&) {
                    // A reply we cannot read was handled as far as it could be.
                }
            },
            static_cast<uint64_t>(timeout.count()) * 1000);
    } catch (const sdbus::Error& e) {
        fail(e);
    } catch (const std::exception& e) {
        fail(sdbus::Error("org.freedesktop.DBus.Error.Failed", e.what()));
    }
}

void BusConnection::run() {
    auto report = [this](const std::string& why) {
        if (onLost_)
            onLost_(why);
    };
    bool lost = false;
    try {
        for (const auto& rule : matchRules_) {
            connection_->addMatch(
                rule,
                [this](sdbus::Message& message) {
                    try {
                        if (onSignal_)
                            onSignal_(message);
                    } catch (const std::exception&) {
                        // A signal we cannot read is dropped.
                    }
                },
                sdbus::floating_slot);
        }
    } catch (const sdbus::Error& e) {
        lost = true;
        report("the system bus refused the subscriptions (" +
               describeBusError(e.getName(), e.getMessage()) + ")");
    }
    while (!lost && runPostedWork()) {
        try {
            while (connection_->processPendingRequest()) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stopping_)
                    break;
            }
            auto pollData = connection_->getEventLoopPollData();
            pollfd fds[2] = {{pollData.fd, pollData.events, 0}, {wakeFd_, POLLIN, 0}};
            int r = ::poll(fds, 2, pollData.getPollTimeout());
            if (r < 0 && errno != EINTR) {
                lost = true;
                report(std::string("polling the system bus failed: ") + std::strerror(errno));
            }
            if (r > 0 && (fds[1].revents & POLLIN)) {
                uint64_t count;
                [[maybe_unused]] auto n = read(wakeFd_, &count, sizeof count);
            }
        } catch (const sdbus::Error& e) {
            lost = true;
            report("the system bus went away (" + describeBusError(e.getName(), e.getMessage()) +
                   ")");
        } catch (const std::exception& e) {
            lost = true;
            report(std::string("the system bus went away (") + e.what() + ")");
        }
    }
    std::function<void()> exitWork;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (exiting_)
            exitWork = std::move(exitWork_);
    }
    if (exitWork && !lost) {
        try {
            exitWork();
        } catch (const std::exception&) {
            // The process ends anyway.
        }
    }
    proxies_.clear();
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        dropped.swap(posted_);
    }
    // Work that never ran may hold the last references to its owners: released unlocked.
    dropped.clear();
}

}  // namespace platform::ble::bluez
