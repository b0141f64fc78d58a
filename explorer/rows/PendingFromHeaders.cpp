// The request operations found from the headers the connector hands out (not from the
// spelling of their classes' names) that no row asks yet: pending, each group with what it is.

#include "explorer/Stage.h"

namespace explorer {

void addPendingFromHeaders(Tables& tables) {
    auto pend = [&](std::initializer_list<const char*> operations, const char* reason) {
        for (const char* op : operations)
            tables.pending.push_back({op, reason});
    };
    pend({"VLAntFSClientBase::addFITFile", "VLAntFSClientBase::closeBeacon",
          "VLAntFSClientBase::configureClient", "VLAntFSClientBase::openBeacon",
          "VLAntFSClientBase::specifySettings", "VLAntFSClientBase::startAntFSClient"},
         "the ANT-FS client device an application serves its files as: the ANT-FS rows ask its "
         "link, and none asks the device yet");
}

}  // namespace explorer
