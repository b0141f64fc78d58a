#pragma once
// The timer thread's five periodic jobs on boost.asio deadline timers. The timers read a clock
// that tests can switch to manual time, so a 90-s keep-alive window passes in a poll.

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "spokewire/Console.h"

namespace spokewire {

// The jobs' clock: UTC wall time, or manual time that moves only by `advance`.
class JobClock {
  public:
    static boost::posix_time::ptime now();
    static void setManual(boost::posix_time::ptime start);
    static void advance(boost::posix_time::time_duration by);
    static void setReal();
};

struct JobTimeTraits : boost::asio::time_traits<boost::posix_time::ptime> {
    static time_type now() { return JobClock::now(); }
};

using JobTimer = boost::asio::basic_deadline_timer<boost::posix_time::ptime, JobTimeTraits>;

class TimerJobs {
  public:
    TimerJobs(Console& console, boost::asio::io_service& io);

    // Arms the five timers relative to now.
    void start();
    void cancel();

    void checkHeartbeat(const boost::system::error_code& error, JobTimer* timer);
    void sendVirtualPower(const boost::system::error_code& error, JobTimer* timer);
    void handleVirtualPowerTimeout(const boost::system::error_code& error, JobTimer* timer);
    void handleIC400PowerTapSearch(const boost::system::error_code& error, JobTimer* timer);
    void retryVeldrSetLoad(const boost::system::error_code& error, JobTimer* timer);

  private:
    Console& console;
    JobTimer heartbeatTimer, virtualPowerTimer, virtualPowerTimeoutTimer, ic400Timer, retryTimer;

    using Job = void (TimerJobs::*)(const boost::system::error_code&, JobTimer*);
    void wait(JobTimer& timer, Job job);
    // Fixed rate: the next expiry is the previous one plus the period.
    void rearm(JobTimer& timer, boost::posix_time::time_duration period, Job job);
};

}  // namespace spokewire
