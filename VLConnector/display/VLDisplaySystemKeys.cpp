#include "VLConnector/display/VLDisplaySystemKeys.h"

#include "VLConnector/display/VLVocabularyDefinition.h"

namespace {

VLEnumLookupEngine::Table systemStringKeys() {
    // Numbers 1 to 51 in order, then the two keys of the phone's and application's names.
    static const char* const names[] = {"systemStringStartupCopyright",
                                        "systemStringStartupRights",
                                        "systemStringInitialURL",
                                        "systemStringSearchInform",
                                        "systemStringFactoryResetAsk",
                                        "systemStringAlertConnectionFoundInform",
                                        "systemStringAlertConnectionLostInform",
                                        "systemStringSyncInform",
                                        "systemStringSoftwareUpdateInform",
                                        "systemStringAlertBatteryLowInform",
                                        "systemStringAlertAutoPowerDownTap",
                                        "systemStringCalendarDayOfWeekFullSun",
                                        "systemStringCalendarDayOfWeekFullMon",
                                        "systemStringCalendarDayOfWeekFullTue",
                                        "systemStringCalendarDayOfWeekFullWed",
                                        "systemStringCalendarDayOfWeekFullThu",
                                        "systemStringCalendarDayOfWeekFullFri",
                                        "systemStringCalendarDayOfWeekFullSat",
                                        "systemStringCalendarDayOfWeekAbbrSun",
                                        "systemStringCalendarDayOfWeekAbbrMon",
                                        "systemStringCalendarDayOfWeekAbbrTue",
                                        "systemStringCalendarDayOfWeekAbbrWed",
                                        "systemStringCalendarDayOfWeekAbbrThu",
                                        "systemStringCalendarDayOfWeekAbbrFri",
                                        "systemStringCalendarDayOfWeekAbbrSat",
                                        "systemStringCalendarMonthAbbrJan",
                                        "systemStringCalendarMonthAbbrFeb",
                                        "systemStringCalendarMonthAbbrMar",
                                        "systemStringCalendarMonthAbbrApr",
                                        "systemStringCalendarMonthAbbrMay",
                                        "systemStringCalendarMonthAbbrJun",
                                        "systemStringCalendarMonthAbbrJul",
                                        "systemStringCalendarMonthAbbrAug",
                                        "systemStringCalendarMonthAbbrSep",
                                        "systemStringCalendarMonthAbbrOct",
                                        "systemStringCalendarMonthAbbrNov",
                                        "systemStringCalendarMonthAbbrDec",
                                        "systemStringTotalWeeklyVariableName",
                                        "systemStringTotalWeeklyVariableValue",
                                        "systemStringTotalWeeklyVariableUnits",
                                        "systemStringLanguageLocale",
                                        "systemStringLanguageName",
                                        "systemStringDeviceSerialNumber",
                                        "systemStringSoftwareVersion",
                                        "systemStringAlertAutoPowerDownInform",
                                        "systemStringSystemTime",
                                        "systemStringSystemDate",
                                        "systemStringSoftwareUpdateSuccessfulInform",
                                        "systemStringSoftwareUpdateFailedInform",
                                        "systemStringAlertCloseInstruct",
                                        "systemStringInitialInform"};
    VLEnumLookupEngine::Table table;
    double number = 1;
    for (const char* name : names)
        table[name] = number++;
    table["systemStringMobileDeviceName"] = 241;
    table["systemStringApplicationName"] = 242;
    return table;
}

}  // namespace

VL_DEFINE_VOCABULARY(VLDisplaySystemKeys, DisplaySystemStringKey, systemStringKeys())

VL_DEFINE_VOCABULARY(VLDisplaySystemKeys, DisplaySystemSoundKey,
                     (VLEnumLookupEngine::Table{{"systemSoundPowerOn", 1},
                                                {"systemSoundPowerOff", 2},
                                                {"systemSoundButton", 3},
                                                {"systemSoundNotApplicable", 4},
                                                {"systemSoundAlertDefault", 5}}))

VL_DEFINE_VOCABULARY(VLDisplaySystemKeys, DisplaySystemSoundCasioKey,
                     (VLEnumLookupEngine::Table{{"systemSoundCasioBuzzerPattern1", 1},
                                                {"systemSoundCasioBuzzerPattern2", 2},
                                                {"systemSoundCasioVibratrionPattern1", 3},
                                                {"systemSoundCasioVibratrionPattern2", 4},
                                                {"systemSoundCasioVibratrionPattern3", 5},
                                                {"systemSoundCasioBuzzerVibratrionPattern1", 7}}))

VL_DEFINE_VOCABULARY(VLDisplaySystemKeys, DisplaySystemSoundTimexKey,
                     (VLEnumLookupEngine::Table{{"systemSoundTimexBeep", 1},
                                                {"systemSoundTimexVibrate", 2},
                                                {"systemSoundTimexBeepVibrate", 3}}))
