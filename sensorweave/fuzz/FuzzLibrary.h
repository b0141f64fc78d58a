#pragma once
// What the console's fuzz targets share: the sensor library put together as the program does,
// on the manual clock, with a scratch home (the settings file goes there), no desktop session
// (no Shift press reaches a real one) and a silent debug log.

#include <cstdlib>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "platform/fuzzing/ScratchFiles.h"
#include "platform/runtime/ManualRuntime.h"
#include "sensorweave/LibrarySetup.h"

struct FuzzLibrary {
    platform::ManualRuntime runtime;
    VLSilentDebugLogger quiet;

    FuzzLibrary() {
        platform::fuzzing::useScratchFolderAsHome();
        ::unsetenv("DISPLAY");
        VLDebugLogger::setDelegate(&quiet);
        sensorweave::setUpSensorLibrary();
    }
};
