#pragma once
// The binding to the ANT host library: one pointer per entry point, filled by name from the
// shared library at run time. The program keeps one process-wide table (`AntLibrary::shared()`);
// tests may fill it with fake functions instead.

#include <string>

#include "spokewire/AntHostApi.h"

namespace spokewire {

// X(name, required): every entry point that spokewire calls is required, so a library that
// lacks one is refused at load rather than crashing at the call. ANT_LibVersion is only called
// when present; the others marked false are bound but never called.
#define SPOKEWIRE_ANT_FUNCTIONS(X)                      \
    X(ANT_Init, true)                                   \
    X(ANT_Close, true)                                  \
    X(ANT_ResetSystem, true)                            \
    X(ANT_Nap, true)                                    \
    X(ANT_LibVersion, false)                            \
    X(ANT_GetDeviceUSBInfo, false)                      \
    X(ANT_GetDeviceUSBPID, true)                        \
    X(ANT_GetDeviceUSBVID, true)                        \
    X(ANT_AssignResponseFunction, true)                 \
    X(ANT_AssignChannelEventFunction, true)             \
    X(ANT_AssignChannelExt, true)                       \
    X(ANT_SendBroadcastData, true)                      \
    X(ANT_SendBurstTransferRetry, true)                 \
    X(ANT_AddChannelID, true)                           \
    X(ANT_ConfigList, true)                             \
    X(ANT_SetChannelTxPower, true)                      \
    X(ANT_SetSerialNumChannelId, true)                  \
    X(ANT_EnableLED, true)                              \
    X(ANT_CrystalEnable, true)                          \
    X(ANT_ConfigFrequencyAgility, true)                 \
    X(ANT_SleepMessage, true)                           \
    X(ANT_InitCWTestMode, true)                         \
    X(ANT_SetCWTestMode, true)                          \
    X(ANT_SendExtBroadcastData, true)                   \
    X(ANT_SendExtAcknowledgedData, true)                \
    X(ANT_SendExtBurstTransferPacket, true)             \
    X(ANT_SendExtBurstTransfer, true)                   \
    X(ANT_UnAssignChannel, true)                        \
    X(ANT_UnAssignChannel_RTO, false)                   \
    X(ANT_AssignChannel, true)                          \
    X(ANT_AssignChannel_RTO, true)                      \
    X(ANT_SetChannelId, true)                           \
    X(ANT_SetChannelId_RTO, true)                       \
    X(ANT_SetChannelPeriod, true)                       \
    X(ANT_SetChannelPeriod_RTO, false)                  \
    X(ANT_SetChannelRFFreq, true)                       \
    X(ANT_SetChannelRFFreq_RTO, true)                   \
    X(ANT_SetNetworkKey, true)                          \
    X(ANT_SetNetworkKey_RTO, false)                     \
    X(ANT_SetTransmitPower, true)                       \
    X(ANT_SetTransmitPower_RTO, false)                  \
    X(ANT_OpenChannel, true)                            \
    X(ANT_OpenChannel_RTO, true)                        \
    X(ANT_CloseChannel, true)                           \
    X(ANT_CloseChannel_RTO, false)                      \
    X(ANT_RequestMessage, true)                         \
    X(ANT_RequestMessage_RTO, false)                    \
    X(ANT_RxExtMesgsEnable, true)                       \
    X(ANT_RxExtMesgsEnable_RTO, false)                  \
    X(ANT_SendAcknowledgedData, true)                   \
    X(ANT_SendAcknowledgedData_RTO, true)               \
    X(ANT_SendBurstTransfer, true)                      \
    X(ANT_SendBurstTransfer_RTO, false)                 \
    X(ANT_SetLowPriorityChannelSearchTimeout, true)     \
    X(ANT_SetLowPriorityChannelSearchTimeout_RTO, true) \
    X(ANT_SetChannelSearchTimeout, true)                \
    X(ANT_SetChannelSearchTimeout_RTO, true)            \
    X(ANT_SetProximitySearch, true)                     \
    X(ANT_SetProximitySearch_RTO, true)                 \
    X(ANT_OpenRxScanMode, true)                         \
    X(ANT_OpenRxScanMode_RTO, true)

// The library's file name; it is looked up next to the program through its run path.
inline constexpr const char* kAntLibraryName = "libant.so";

class AntLibrary {
  public:
#define SPOKEWIRE_ANT_POINTER(name, required) api::name* name = nullptr;
    SPOKEWIRE_ANT_FUNCTIONS(SPOKEWIRE_ANT_POINTER)
#undef SPOKEWIRE_ANT_POINTER
    // Beyond the host library's names: present in the project's own library only, which says
    // through them why the simulated world of SIM_WORLD gave no stick, and why a stick of the
    // machine could not be opened.
    api::ANT_SimulatedWorldError* ANT_SimulatedWorldError = nullptr;
    api::ANT_StickProblem* ANT_StickProblem = nullptr;

    AntLibrary() = default;
    ~AntLibrary();
    AntLibrary(const AntLibrary&) = delete;
    AntLibrary& operator=(const AntLibrary&) = delete;

    // The table the program and its channel objects call through.
    static AntLibrary& shared();

    // Opens the library and binds every name; true at once when already loaded. On a missing
    // required name the library is closed again, the table left empty and false returned.
    bool ANT_Load(const std::string& path = kAntLibraryName);
    // The library is open and exports ANT_LibVersion.
    bool ANT_LibVersionSupport() const;
    void ANT_UnLoad();

    bool loaded() const {
        return bLoaded;
    }
    // Marks a table filled by hand (tests) as loaded, so ANT_Load leaves it alone.
    void markLoaded() {
        bLoaded = true;
    }
    // Empties the table (and closes the library when one is open).
    void clear();
    // The first required name the last ANT_Load could not find, or the dlopen error.
    const std::string& loadError() const {
        return error;
    }

    static constexpr int kFunctionCount = 61;

  private:
    void* handle = nullptr;
    bool bLoaded = false;
    std::string error;
};

}  // namespace spokewire
