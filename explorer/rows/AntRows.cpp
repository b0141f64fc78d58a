#include "explorer/Stage.h"

namespace explorer {

// The ANT side: ANT+ profiles through the connector, ANT-FS managers and links, the bridge and
// the stick's events.
void addAntRows(Tables& tables) {
    for (const char* folder : {"VLConnector/ant", "VLConnector/sensors/fitness",
                               "VLConnector/sensors/transfer"})
        tables.claims.push_back({folder, "the ANT side's rows are still to come"});
}

}  // namespace explorer
