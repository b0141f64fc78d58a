#pragma once
// The display engine's own vocabularies: configuration types, fonts, button functions and
// gestures, record types, element locations and tone notes.

#include "VLConnector/display/VLEnumLookupEngine.h"

class VLDisplayEnumLookupEngine : public VLEnumLookupEngine {
  public:
    VL_DECLARE_VOCABULARY(DisplayConfigurationType)
    VL_DECLARE_VOCABULARY(DisplayFont)
    VL_DECLARE_VOCABULARY(DisplayLegacyButtonFunction)
    VL_DECLARE_VOCABULARY(DisplayButtonFunction)
    VL_DECLARE_VOCABULARY(DisplayButtonGesture)
    VL_DECLARE_VOCABULARY(DisplayElementType)
    VL_DECLARE_VOCABULARY(DisplayElementLocation)
    VL_DECLARE_VOCABULARY(DisplaySoundNote)
};
