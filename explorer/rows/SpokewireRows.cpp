#include "explorer/Stage.h"

namespace explorer {

void addSpokewireRows(Tables&) {}

}  // namespace explorer
