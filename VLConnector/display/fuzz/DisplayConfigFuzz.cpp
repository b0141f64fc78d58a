// A display configuration file: read by the loader the application uses, then taken the way the
// display service takes it before an upload (a copy rebuilt from its JSON form, the memory
// estimates, the binary image of every version) and written back as JSON.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/display/VLDisplayConfiguration.h"
#include "VLConnector/display/VLDisplayMemoryCalculator.h"
#include "platform/fuzzing/ScratchFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static VLSilentDebugLogger quiet;
    static const bool once = [] {
        platform::fuzzing::useScratchFolderAsHome();
        VLDebugLogger::setDelegate(&quiet);
        return true;
    }();
    (void)once;

    std::string path = platform::fuzzing::writeScratchFile("display.json", {data, size});
    auto loaded = VLDisplayConfiguration::instanceWithContentsOfFile(path);
    if (!loaded)
        return 0;
    auto configuration =
        VLDisplayConfiguration::instanceFromDictionary(loaded->copy()->dictionaryRepresentation());
    for (int32_t type = 1; type <= 4; ++type) {
        if (auto calculator = VLDisplayMemoryCalculator::displayMemoryCalculatorForType(type)) {
            calculator->ramUsageForDisplayConfiguration(*configuration);
            calculator->flashUsageForDisplayConfiguration(*configuration);
        }
    }
    for (int64_t version = 1; version <= 3; ++version) {
        VLError error;
        configuration->binaryRepresentationForVersion(version, &error);
    }
    VLError error;
    configuration->writeToFile(platform::fuzzing::scratchFolder() + "/written.json", &error);
    return 0;
}
