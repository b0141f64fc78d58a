#pragma once
// A named tone sequence of a configuration.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VLConnector/display/VLDisplayObject.h"

// One tone: frequency in hertz or a code (0 pause, 1 beep, 2 vibrate, 3 beep and vibrate), and
// the duration in milliseconds.
using VLDisplayTone = std::pair<int64_t, int64_t>;

class VLDisplaySound : public VLDisplayObject {
  public:
    VLDisplaySound() = default;
    static std::shared_ptr<VLDisplaySound> instanceFromDictionary(const VLJson& dictionary);

    void setValueForKey(const VLJson& value, const std::string& key);
    VLJson dictionaryRepresentation() const;
    // The tones of the value: "C4 200, P 100" or, without a comma, the older "C4 200 P 100".
    std::vector<VLDisplayTone> tones() const;
    // The older syntax; none when its parts do not pair up.
    std::optional<std::vector<VLDisplayTone>> tonesOld() const;
    std::vector<uint8_t> binaryRepresentationForVersion(int64_t version) const;
    std::string prettyBinaryDescriptionForVersion(int64_t version) const;
    std::string prettyBinaryDescriptionForVersionOld(int64_t version) const;

    const std::optional<std::string>& key() const { return key_; }
    void setKey(std::optional<std::string> key) { key_ = std::move(key); }
    const std::optional<std::string>& value() const { return value_; }
    void setValue(std::optional<std::string> value) { value_ = std::move(value); }

    // The tone of one word: a note name or code, else the word's integer value.
    static int64_t toneForText(const std::string& text);
    // The words of the value that name a tone but are neither a note name or code nor a
    // number: each reads as a pause.
    std::vector<std::string> unknownToneNames() const;

  private:
    std::optional<std::string> key_;
    std::optional<std::string> value_;
};
