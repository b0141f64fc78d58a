#pragma once
// Test support: places named as a world file that a loader must refuse at once, without reading
// them to their end: a device that never ends, a FIFO that nobody writes, and a file larger than
// a world file may be (sparse, so that it takes no disk). Made in the temporary folder, removed
// with the object.

#include <string>
#include <vector>

namespace sim::worldfile::testing {

class UnreadableWorlds {
  public:
    struct Place {
        std::string what;
        std::string path;
        std::string reason;  // what the refusal says after the file's name
        // How the refusal starts.
        std::string refusal() const { return "cannot read world file \"" + path + "\": " + reason; }
    };

    UnreadableWorlds();
    ~UnreadableWorlds();
    UnreadableWorlds(const UnreadableWorlds&) = delete;
    UnreadableWorlds& operator=(const UnreadableWorlds&) = delete;

    const std::vector<Place>& places() const { return places_; }

  private:
    std::string fifo_, huge_;
    std::vector<Place> places_;
};

}  // namespace sim::worldfile::testing
