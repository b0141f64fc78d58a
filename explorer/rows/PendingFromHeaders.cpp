// The request operations found from the headers the connector hands out (not from the
// spelling of their classes' names) that no row asks yet: pending, each group with what it is.

#include "explorer/Stage.h"

namespace explorer {

void addPendingFromHeaders(Tables& tables) {
    auto pend = [&](std::initializer_list<const char*> operations, const char* reason) {
        for (const char* op : operations)
            tables.pending.push_back({op, reason});
    };
    pend(
        {"VLPFClient::POSTObject", "VLPFClient::enumerateQueuedObjectsUsingBlock",
         "VLPFClient::executeQuery"},
        "the cloud client's requests to its server and its queue of objects: no row asks them yet");
    pend({"VLVorlaFirmwareControlPointCh::sendInitTransferRequest"},
         "a control point's request that no service or connection hands on: an application asks "
         "it of the control point its service hands out, and no row does yet");
}

}  // namespace explorer
