#pragma once
// Tests: sets the process's TZ variable (the machine's zone as the C library sees it) for one
// scope and puts the old value back.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace platformtest {

class ScopedTZVariable {
  public:
    explicit ScopedTZVariable(const char* tz) {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTZVariable() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ScopedTZVariable(const ScopedTZVariable&) = delete;
    ScopedTZVariable& operator=(const ScopedTZVariable&) = delete;

  private:
    std::optional<std::string> old_;
};

}  // namespace platformtest
