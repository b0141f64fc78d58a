#include "VLConnector/display/VLDisplayEnumLookupEngine.h"

#include <cmath>

#include "VLConnector/display/VLVocabularyDefinition.h"

namespace {

// Equal-tempered note frequencies rounded to four significant digits, for the twelve pitch
// names in octaves 0 to 8, plus the four codes of pause and buzzer.
VLEnumLookupEngine::Table soundNotes() {
    static const char* const pitches[12] = {"C",  "C#", "D",  "Eb", "E",  "F",
                                            "F#", "G",  "G#", "A",  "Bb", "B"};
    VLEnumLookupEngine::Table table;
    for (int octave = 0; octave <= 8; ++octave) {
        for (int semitone = 0; semitone < 12; ++semitone) {
            double hertz = 440.0 * std::pow(2.0, (12.0 * octave + semitone - 57.0) / 12.0);
            double digits = std::floor(std::log10(hertz)) + 1.0;
            double scale = std::pow(10.0, 4.0 - digits);
            table[std::string(pitches[semitone]) + char('0' + octave)] =
                std::round(hertz * scale) / scale;
        }
    }
    table["P"] = 0;
    table["Beep"] = 1;
    table["Vibrate"] = 2;
    table["BeepVibrate"] = 3;
    return table;
}

}  // namespace

VL_DEFINE_VOCABULARY(VLDisplayEnumLookupEngine, DisplayConfigurationType,
                     (VLEnumLookupEngine::Table{
                         {"App", 0}, {"Application", 0}, {"Factory", 1}, {"Device", 2}}))

VL_DEFINE_VOCABULARY(VLDisplayEnumLookupEngine, DisplayFont,
                     (VLEnumLookupEngine::Table{{"System10", 0},
                                                {"System19", 1},
                                                {"System26", 2},
                                                {"System33", 3},
                                                {"System48", 4},
                                                {"System12", 5},
                                                {"System14", 6},
                                                {"System16", 7},
                                                {"System18", 19},
                                                {"System24", 20},
                                                {"System30", 21},
                                                {"System36", 22},
                                                {"System42", 23},
                                                {"System52", 24},
                                                {"System62", 25},
                                                {"System76", 26},
                                                {"System94", 27},
                                                {"System39", 28}}))

VL_DEFINE_VOCABULARY(VLDisplayEnumLookupEngine, DisplayLegacyButtonFunction,
                     (VLEnumLookupEngine::Table{{"HardwareNoFunction", 0},
                                                {"HardwarePageLeft", 1},
                                                {"HardwarePageRight", 2},
                                                {"HardwareYes", 3},
                                                {"HardwareNo", 4}}))

VL_DEFINE_VOCABULARY(VLDisplayEnumLookupEngine, DisplayButtonFunction,
                     (VLEnumLookupEngine::Table{{"systemActionNone", 0},
                                                {"systemActionPageLeft", 1},
                                                {"systemActionPageRight", 2},
                                                {"systemActionYes", 3},
                                                {"systemActionNO", 4}}))

VL_DEFINE_VOCABULARY(VLDisplayEnumLookupEngine, DisplayButtonGesture,
                     (VLEnumLookupEngine::Table{{"buttonNorthEastTouched", 0},
                                                {"buttonNorthWestTouched", 1},
                                                {"buttonSouthEastTouched", 2},
                                                {"buttonSouthWestTouched", 3},
                                                {"buttonScreenTouched", 4},
                                                {"buttonFrontTouched", 5}}))

VL_DEFINE_VOCABULARY(
    VLDisplayEnumLookupEngine, DisplayElementType,
    (VLEnumLookupEngine::Table{
        {"Page", 1}, {"Rect", 3}, {"String", 4}, {"Bitmap", 6}, {"Sound", 8}, {"GlobalString", 9}}))

VL_DEFINE_VOCABULARY(VLDisplayEnumLookupEngine, DisplayElementLocation,
                     (VLEnumLookupEngine::Table{
                         {"Custom", 0}, {"Primary", 1}, {"Secondary", 2}, {"Tertiary", 3}}))

VL_DEFINE_VOCABULARY(VLDisplayEnumLookupEngine, DisplaySoundNote, soundNotes())
