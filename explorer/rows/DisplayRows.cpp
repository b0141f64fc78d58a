#include "explorer/Stage.h"

namespace explorer {

// The handlebar display engine: pages, uploads, batches, the display's connection.
void addDisplayRows(Tables& tables) {
    tables.claims.push_back({"VLConnector/display", "the display's rows are still to come"});
}

}  // namespace explorer
