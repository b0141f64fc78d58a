#include "explorer/Session.h"

namespace explorer {

void addWorldEvents(Tables& tables) {
    // Time passes: from a blink to longer than any time-out of the library.
    tables.events.push_back({"time.pass", [](Session& s, uint64_t arg) {
                                 static const int kMillis[] = {50, 300, 1000, 2500, 5000,
                                                               12000, 31000, 65000};
                                 s.advance(std::chrono::milliseconds(kMillis[arg % 8]));
                             }});
}

}  // namespace explorer
