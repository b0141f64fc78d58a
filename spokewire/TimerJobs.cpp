#include "spokewire/TimerJobs.h"

#include <boost/bind/bind.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <mutex>

namespace spokewire {

namespace pt = boost::posix_time;

namespace {
std::mutex clockMutex;
bool manualClock = false;
pt::ptime manualNow;
}  // namespace

pt::ptime JobClock::now() {
    std::lock_guard<std::mutex> lock(clockMutex);
    return manualClock ? manualNow : pt::microsec_clock::universal_time();
}

void JobClock::setManual(pt::ptime start) {
    std::lock_guard<std::mutex> lock(clockMutex);
    manualClock = true;
    manualNow = start;
}

void JobClock::advance(pt::time_duration by) {
    std::lock_guard<std::mutex> lock(clockMutex);
    manualNow += by;
}

void JobClock::setReal() {
    std::lock_guard<std::mutex> lock(clockMutex);
    manualClock = false;
}

TimerJobs::TimerJobs(Console& c, boost::asio::io_service& io)
    : console(c),
      heartbeatTimer(io),
      virtualPowerTimer(io),
      virtualPowerTimeoutTimer(io),
      ic400Timer(io),
      retryTimer(io) {}

void TimerJobs::wait(JobTimer& timer, Job job) {
    timer.async_wait(boost::bind(job, this, boost::placeholders::_1, &timer));
}

void TimerJobs::rearm(JobTimer& timer, pt::time_duration period, Job job) {
    timer.expires_at(timer.expires_at() + period);
    wait(timer, job);
}

void TimerJobs::start() {
    heartbeatTimer.expires_from_now(pt::seconds(90));
    wait(heartbeatTimer, &TimerJobs::checkHeartbeat);
    virtualPowerTimer.expires_from_now(pt::milliseconds(250));
    wait(virtualPowerTimer, &TimerJobs::sendVirtualPower);
    virtualPowerTimeoutTimer.expires_from_now(pt::seconds(5));
    wait(virtualPowerTimeoutTimer, &TimerJobs::handleVirtualPowerTimeout);
    ic400Timer.expires_from_now(pt::seconds(3));
    wait(ic400Timer, &TimerJobs::handleIC400PowerTapSearch);
    retryTimer.expires_from_now(pt::seconds(2));
    wait(retryTimer, &TimerJobs::retryVeldrSetLoad);
}

void TimerJobs::cancel() {
    for (JobTimer* timer :
         {&heartbeatTimer, &virtualPowerTimer, &virtualPowerTimeoutTimer, &ic400Timer, &retryTimer})
        timer->cancel();
}

void TimerJobs::checkHeartbeat(const boost::system::error_code& error, JobTimer* timer) {
    if (error)
        return;
    if (!console.checkHeartbeat())
        return;
    // A fresh window from now, not from the last expiry.
    timer->expires_from_now(pt::seconds(90));
    wait(*timer, &TimerJobs::checkHeartbeat);
}

void TimerJobs::sendVirtualPower(const boost::system::error_code& error, JobTimer* timer) {
    if (error)
        return;
    console.sendVirtualPower();
    rearm(*timer, pt::milliseconds(250), &TimerJobs::sendVirtualPower);
}

void TimerJobs::handleVirtualPowerTimeout(const boost::system::error_code& error, JobTimer* timer) {
    if (error)
        return;
    console.handleVirtualPowerTimeout();
    rearm(*timer, pt::seconds(5), &TimerJobs::handleVirtualPowerTimeout);
}

void TimerJobs::handleIC400PowerTapSearch(const boost::system::error_code& error, JobTimer* timer) {
    if (error)
        return;
    console.handleIC400PowerTapSearch();
    rearm(*timer, pt::seconds(3), &TimerJobs::handleIC400PowerTapSearch);
}

void TimerJobs::retryVeldrSetLoad(const boost::system::error_code& error, JobTimer* timer) {
    if (error)
        return;
    console.retryVeldrSetLoad();
    rearm(*timer, pt::seconds(1), &TimerJobs::retryVeldrSetLoad);
}

}  // namespace spokewire
