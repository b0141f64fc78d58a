#pragma once
// A text element. Its value is the one field the display service changes while the renderer
// reads it, so it is read and written under a lock.

#include "VLConnector/display/VLDisplayElement.h"

enum VLDisplayAlign : int32_t {
    VLDisplayAlignLeft = 0,
    VLDisplayAlignCenter = 1,
    VLDisplayAlignRight = 2,
    VLDisplayAlignVLeft = 3,
    VLDisplayAlignVCenter = 4,
    VLDisplayAlignVRight = 5,
};

class VLDisplayElementString : public VLDisplayElement {
  public:
    // The text limit of a live value update.
    static constexpr int64_t kLiveTextLimit = 14;

    VLDisplayElementString() = default;
    static std::shared_ptr<VLDisplayElementString> instanceFromDictionary(const VLJson& dictionary);

    void setValueForKey(const VLJson& value, const std::string& key) override;
    VLJson dictionaryRepresentation() const override;
    std::optional<std::vector<uint8_t>> binaryRepresentationForVersion(int64_t version) override;
    std::vector<uint8_t> binaryRepresentationForVersion1or2();
    std::vector<uint8_t> binaryRepresentationForVersion3();
    std::vector<uint8_t> updateDataForProperty(int64_t property) const override;

    int32_t font() const { return font_; }
    void setFont(int32_t font) { font_ = font; }
    int32_t align() const { return align_; }
    void setAlign(int32_t align) { align_ = align; }
    std::optional<std::string> value() const;
    void setValue(std::optional<std::string> value);
    bool bold() const { return bold_; }
    void setBold(bool bold) { bold_ = bold; }
    int32_t color() const { return color_; }
    void setColor(int32_t color) { color_ = color; }
    bool constant() const { return constant_; }
    void setConstant(bool constant) { constant_ = constant; }
    int64_t maxLength() const { return maxLength_; }
    void setMaxLength(int64_t maxLength) { maxLength_ = maxLength; }
    int32_t location() const { return location_; }
    void setLocation(int32_t location) { location_ = location; }

    // A string whose text can change: it has a non-empty key and is not constant.
    bool isLive() const;
    // Whether a live value record carries `text` whole (a number, or a text within its room).
    bool liveRecordCarriesWhole(const std::string& text) const;

  private:
    // Key 255 for a keyless or constant element, then the record up to its text.
    void prepareRecord(std::vector<uint8_t>& data);

    int32_t font_ = 0;
    int32_t align_ = VLDisplayAlignLeft;
    mutable std::mutex valueMutex_;
    std::optional<std::string> value_;
    bool bold_ = false;
    int32_t color_ = VLDisplayColorBlack;
    bool constant_ = false;
    int64_t maxLength_ = 18;
    int32_t location_ = 0;
};
