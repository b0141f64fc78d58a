#pragma once
// Keys of the strings and sounds that a display holds in its own firmware.

#include "VLConnector/display/VLEnumLookupEngine.h"

class VLDisplaySystemKeys : public VLEnumLookupEngine {
  public:
    VL_DECLARE_VOCABULARY(DisplaySystemStringKey)
    VL_DECLARE_VOCABULARY(DisplaySystemSoundKey)
    VL_DECLARE_VOCABULARY(DisplaySystemSoundCasioKey)
    VL_DECLARE_VOCABULARY(DisplaySystemSoundTimexKey)
};
