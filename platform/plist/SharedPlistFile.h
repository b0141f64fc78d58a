#pragma once
// A property-list file that more than one program may save (two consoles on one settings
// folder, for one): each save writes what this program changed over what the file holds at
// that moment, so that neither program's save drops what the other saved.

#include <functional>
#include <optional>
#include <string>

#include "platform/plist/PlistValue.h"

namespace platform {

// Under an exclusive lock on "<path>.lock" (beside the file, held only for this call), reads
// what the file holds now and writes what `update` makes of it, atomically. `update` gets the
// file's value, or none when there is no file or it is no readable property list. Returns the
// value written, or none when it could not be written (the file is then as it was), also when
// another program held the lock for the two seconds the call waits for it.
std::optional<PlistValue> updateSharedPlistFile(
    const std::string& path, bool binary,
    const std::function<PlistValue(std::optional<PlistValue> current)>& update);

}  // namespace platform
