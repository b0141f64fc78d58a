#pragma once
// A text defined once in a configuration and shown by every string element bearing its key.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/display/VLDisplayObject.h"

class VLDisplayGlobalString : public VLDisplayObject {
  public:
    VLDisplayGlobalString() = default;
    static std::shared_ptr<VLDisplayGlobalString> instanceFromDictionary(const VLJson& dictionary);

    void setValueForKey(const VLJson& value, const std::string& key);
    VLJson dictionaryRepresentation() const;
    // The record of type 9, the same in every version.
    std::vector<uint8_t> binaryRepresentationForVersion(int64_t version) const;
    // Source, binary key, then the text encoded with the limit maxLength.
    std::vector<uint8_t> updateData() const;
    std::string prettyBinaryDescriptionForVersion(int64_t version) const;
    std::string prettyBinaryDescriptionForVersionOld(int64_t version) const;

    const std::optional<std::string>& key() const { return key_; }
    void setKey(std::optional<std::string> key) { key_ = std::move(key); }
    const std::optional<std::string>& value() const { return value_; }
    void setValue(std::optional<std::string> value) { value_ = std::move(value); }
    bool constant() const { return constant_; }
    void setConstant(bool constant) { constant_ = constant; }
    int64_t maxLength() const { return maxLength_; }
    // Whether its update record carries `text` whole (a number, or a text within maxLength).
    bool updateCarriesWhole(const std::string& text) const;
    void setMaxLength(int64_t maxLength) { maxLength_ = maxLength; }

  private:
    std::string prettyDescription(int64_t version, bool older) const;

    std::optional<std::string> key_;
    std::optional<std::string> value_;
    bool constant_ = false;
    int64_t maxLength_ = 18;
};
