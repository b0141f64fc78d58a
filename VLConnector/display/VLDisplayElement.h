#pragma once
// An element drawn on a display page: the base of text, rectangle, image and group elements, and
// itself the element of a custom type that the application interprets.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/display/VLDisplayObject.h"

class VLDisplayPage;
class VLDisplayElementGroup;

// Position and size in display pixels. The null rectangle has infinite x and y and no size.
struct VLDisplayRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    static VLDisplayRect null();
    bool isNull() const;
    bool operator==(const VLDisplayRect&) const = default;
};

enum VLDisplayColor : int32_t {
    VLDisplayColorBlack = 0,
    VLDisplayColorDarkgrey = 1,
    VLDisplayColorLightGrey = 2,
    VLDisplayColorWhite = 3,
    VLDisplayColorNone = 4,
    VLDisplayColorInvalid = 255,
};

// Properties of an element that an update record can carry.
enum VLDisplayElementProperty : int64_t {
    VLDisplayElementPropertyValue = 0,
    VLDisplayElementPropertyFrame = 1,
    VLDisplayElementPropertyHidden = 9,
};

// Record types of elements in the binary image.
enum VLDisplayRecordType : uint8_t {
    VLDisplayRecordPage = 1,
    VLDisplayRecordRect = 3,
    VLDisplayRecordString = 4,
    VLDisplayRecordBitmap = 6,
    VLDisplayRecordSound = 8,
    VLDisplayRecordGlobalString = 9,
    VLDisplayRecordOther = 255,
};

class VLDisplayElementPrivate : public VLDisplayObject {};

class VLDisplayElement : public VLDisplayElementPrivate {
  public:
    VLDisplayElement() = default;

    // The element factory: "rect", "string", "bitmap" and "group" give that kind; any other type,
    // or none, a plain element of that type.
    static std::shared_ptr<VLDisplayElement> instanceFromDictionary(const VLJson& dictionary);
    static std::shared_ptr<VLDisplayElement> displayElementWithCustomType(const std::string& type);

    // Applies one JSON entry; problems are recorded in errors().
    virtual void setValueForKey(const VLJson& value, const std::string& key);
    void setValueForUndefinedKey(const VLJson& value, const std::string& key) override;
    void setHiddenObject(const VLJson& object);
    virtual VLJson dictionaryRepresentation() const;
    // The element record; none for an element that has no record (a group).
    virtual std::optional<std::vector<uint8_t>> binaryRepresentationForVersion(int64_t version);
    virtual std::vector<uint8_t> updateDataForProperty(int64_t property) const;

    const std::optional<std::string>& key() const { return key_; }
    void setKey(std::optional<std::string> key) { key_ = std::move(key); }
    VLDisplayRect frame() const;
    void setFrame(const VLDisplayRect& frame);
    bool hidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    // Whether the display leaves the element out: hidden itself, or in a hidden group. The
    // image and the hidden update record carry this, since the display knows no groups.
    bool isHiddenOnDisplay() const;
    const std::optional<std::string>& comment() const { return comment_; }
    void setComment(std::optional<std::string> comment) { comment_ = std::move(comment); }
    // The page the element is on; for an element in a group, the group's page.
    std::shared_ptr<VLDisplayPage> page() const;
    void setPage(std::weak_ptr<VLDisplayPage> page) { page_ = std::move(page); }
    const VLJson& userDictionary() const { return userDictionary_; }
    void setUserDictionary(VLJson dictionary) { userDictionary_ = std::move(dictionary); }
    const std::vector<VLDisplayError>& errors() const { return errors_; }
    std::vector<VLDisplayError>& mutableErrors() { return errors_; }
    const std::optional<std::string>& type() const { return type_; }
    void setType(std::optional<std::string> type) { type_ = std::move(type); }
    std::shared_ptr<VLDisplayElementGroup> group() const { return group_.lock(); }
    void setGroup(std::weak_ptr<VLDisplayElementGroup> group) { group_ = std::move(group); }

    static uint8_t typeForElement(const VLDisplayElement& element);

    // Value parsers and namers of the JSON form.
    static int32_t colorForValue(const VLJson& value);
    static std::string valueForColor(int64_t color);
    static VLDisplayRect rectForValue(const VLJson& value);
    VLJson valueForRect() const;
    static int32_t alignForValue(const VLJson& value);
    // Whether the value names an alignment (a number 0 to 5, or one of the six names): any
    // other reads as 0, Left.
    static bool isAlignValue(const VLJson& value);
    static std::string valueForAlign(int64_t align);
    static int32_t fontForValue(const VLJson& value);
    static std::string valueForFont(int64_t font);

    VLDisplayError errorForSetValueForUndefinedKey(const VLJson& value,
                                                   const std::string& key) const;
    VLDisplayError errorForInvalidValue(const VLJson& value, const std::string& key) const;

    // A frame coordinate as the image writes it: truncated toward zero, low byte; values that
    // are not finite or lie outside the 32-bit range give 0.
    static uint8_t frameByte(double value);
    // Whether each field of the frame, truncated to whole pixels, fits the byte the binary
    // forms carry it in (0 to 255); otherwise the first field that does not, described (such as
    // "y 300 is beyond the frame field's 0 to 255").
    static bool frameFitsBinaryFields(const VLDisplayRect& frame, std::string* field = nullptr);
    // What keeps the element's frame out of the binary fields, described as the file wrote it:
    // "the frame [0,40,128] has 3 entries ..." for too few or too many entries, "x "a" is not a
    // number" for an entry that is none, "x 1e+39 is beyond ..." for a number beyond any size,
    // else as above; none when it fits them.
    std::optional<std::string> frameFault() const;

  protected:
    // Fills a new element of a kind: empty errors, the key from "key", then every entry.
    static void applyDictionary(VLDisplayElement& element, const VLJson& dictionary);
    // Records error -4 and answers false unless the value is a string; stores it otherwise.
    bool takeString(const VLJson& value, const std::string& key, std::optional<std::string>& out);
    bool takeBool(const VLJson& value, const std::string& key, bool& out);
    void recordError(VLDisplayError error) { errors_.push_back(std::move(error)); }
    // The seven bytes that open every element record.
    void appendHeader(std::vector<uint8_t>& data, uint8_t recordType, bool hidden) const;

  private:
    std::optional<std::string> key_;
    mutable std::mutex frameMutex_;
    VLDisplayRect frame_;
    // The frame as the file wrote it, when that reads to no plain rectangle.
    std::optional<VLJson> writtenFrame_;
    bool hidden_ = false;
    std::optional<std::string> comment_;
    std::weak_ptr<VLDisplayPage> page_;
    VLJson userDictionary_;
    std::vector<VLDisplayError> errors_;
    std::optional<std::string> type_;
    std::weak_ptr<VLDisplayElementGroup> group_;
};
