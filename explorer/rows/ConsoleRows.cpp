#include "explorer/Stage.h"

namespace explorer {

void addConsoleRows(Tables&) {}

}  // namespace explorer
