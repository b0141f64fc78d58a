#include "explorer/Stage.h"

namespace explorer {

void addBleRows(Tables&) {}

}  // namespace explorer
