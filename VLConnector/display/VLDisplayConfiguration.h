#pragma once
// The complete description of what a handlebar display shows: pages of elements, global strings,
// sounds and button actions; read from and written to its JSON file, and encoded as the binary
// image the display stores.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/core/VLError.h"
#include "VLConnector/display/VLDisplayButton.h"
#include "VLConnector/display/VLDisplayGlobalString.h"
#include "VLConnector/display/VLDisplayObject.h"
#include "VLConnector/display/VLDisplayPage.h"
#include "VLConnector/display/VLDisplaySound.h"

class VLDisplayElementGroup;

enum VLDisplayConfigurationType : int32_t {
    VLDisplayConfigurationTypeApp = 0,
    VLDisplayConfigurationTypeFactory = 1,
    VLDisplayConfigurationTypeDevice = 2,
};

// Sections of the version-3 image.
enum VLDisplaySection : int64_t {
    VLDisplaySectionSounds = 1,
    VLDisplaySectionStrings = 2,
};

class VLDisplayConfiguration {
  public:
    using PageList = std::vector<std::shared_ptr<VLDisplayPage>>;
    using ElementList = std::vector<std::shared_ptr<VLDisplayElement>>;

    VLDisplayConfiguration() = default;

    // --- Construction, file and copy ---
    static std::shared_ptr<VLDisplayConfiguration> instanceFromDictionary(const VLJson& dictionary);
    // None when the file cannot be read, is not JSON, or is not a non-empty JSON object (each
    // logged). Validation problems do not stop the load: they end up in the objects' errors.
    static std::shared_ptr<VLDisplayConfiguration> instanceWithContentsOfFile(
        const std::string& path);
    // Writes the JSON form, pretty-printed, through a temporary file renamed over the path, so
    // that a failed write leaves any old file whole. The byte count, or 0 with the error set.
    size_t writeToFile(const std::string& path, VLError* error) const;
    VLJson dictionaryRepresentation() const;
    template <class T>
    static VLJson arrayOfDictionaryRepresentionsForArray(
        const std::vector<std::shared_ptr<T>>& list) {
        VLJson array = VLJson::array();
        for (const auto& object : list)
            array.push_back(object->dictionaryRepresentation());
        return array;
    }
    // A new configuration read back from the JSON form; it has no errors and no binary keys.
    std::shared_ptr<VLDisplayConfiguration> copy() const;
    void setValueForKey(const VLJson& value, const std::string& key);
    void setValueForUndefinedKey(const VLJson& value, const std::string& key);

    // Whether it has a page or a global string: uploading one without either deletes the
    // display's image, and the application hears nothing of it.
    bool hasContent() const { return !pages_.empty() || !strings_.empty(); }

    // --- Pages and lookups ---
    const PageList& pages() const { return pages_; }
    PageList& mutablePages() { return pages_; }
    void addPage(const std::shared_ptr<VLDisplayPage>& page);
    void insertPage(const std::shared_ptr<VLDisplayPage>& page, size_t index);
    void removePage(const std::shared_ptr<VLDisplayPage>& page);
    void removePageAtIndex(size_t index);
    void removeAllPages();
    std::shared_ptr<VLDisplayPage> pageForKey(const std::string& key) const;
    std::shared_ptr<VLDisplayPage> pageForBinaryKey(uint8_t key) const;
    std::shared_ptr<VLDisplayGlobalString> globalStringForKey(const std::string& key) const;
    // Whether a page's sound key names a sound the display plays: one of its own (in any case)
    // or one of the configuration's.
    bool namesSound(const std::string& soundKey) const;
    ElementList allElements() const;
    // Every element whose address (its key, or "group.key" inside a group) equals the text;
    // empty when there is none.
    ElementList elementsForKey(const std::string& key) const;
    // Every group keyed so, on every page, in page order; empty when there is none.
    std::vector<std::shared_ptr<VLDisplayElementGroup>> groupsForKey(const std::string& key) const;
    static std::map<std::string, std::string> dictionaryValueAndKeysSwappedFromDictionary(
        const VLJson& dictionary);

    // --- Buttons ---
    std::optional<std::string> functionForButtonGestureNamed(const std::string& gesture) const;
    void setFunction(const std::optional<std::string>& action,
                     const std::optional<std::string>& gesture);
    // Records a gesture or an action that the button vocabularies do not name.
    void checkButtonNames(const std::optional<std::string>& action,
                          const std::optional<std::string>& gesture);
    // The function number (0 none, 1 page left, 2 page right, 3 yes, 4 no) of gesture 0 to 5.
    int64_t buttonFunctionForButtonGesture(int64_t gesture);

    // --- Errors ---
    VLDisplayError errorForSetValueForUndefinedKey(const VLJson& value,
                                                   const std::string& key) const;
    VLDisplayError errorForInvalidObjectKind(const std::string& kind, const std::string& key) const;
    // A name its vocabulary does not hold (the configuration's type, a button's gesture or
    // action, a sound's tone): it reads as that vocabulary's first entry, or as nothing.
    VLDisplayError errorForInvalidValue(const VLJson& value, const std::string& key) const;

    // --- Binary image and update records ---
    static int64_t compatibleBinaryVersionFromArray(const std::vector<int64_t>& versions);
    // The image of version 1, 2 or 3; assigns the binary keys first when they have not been.
    // None, with the error set, for another version or for a configuration beyond the one-byte
    // counts and 16-bit lengths of the image.
    std::optional<std::vector<uint8_t>> binaryRepresentationForVersion(int64_t version,
                                                                       VLError* error = nullptr);
    // Checks the limits of the image without encoding anything.
    bool fitsBinaryLimitsForVersion(int64_t version, VLError* error = nullptr) const;
    // Why a display of the sensor subtype that takes the image version would refuse the
    // configuration: its image, built from a copy with the texts as that model receives them,
    // does not fit the binary forms. None when the display takes it; the configuration itself
    // is left as it is.
    std::optional<VLError> refusalForModel(int32_t sensorSubType, int64_t version) const;
    // The byte count of the image as it would be encoded, whether or not it fits the limits
    // (the memory estimate measures configurations that are too large); 0 for an unknown version.
    size_t binaryImageSizeForVersion(int64_t version);
    void assignBinaryKeysForVersion(int64_t version);
    void assignBinaryKeysForVersion1or2();
    void assignBinaryKeysForVersion3orHigher(int64_t version);
    // Key text to binary key of the configured entries of one section.
    std::map<std::string, uint8_t> assignBinaryKeysForSection(int64_t section);
    void updateNextAndPreviousPageBinaryKeys();
    std::vector<uint8_t> binaryRepresentationForVersion1or2(int64_t version);
    std::vector<uint8_t> binaryRepresentationForVersion3(int64_t version);
    std::vector<uint8_t> binaryRepresenstationForSection(int64_t section, int64_t version);
    // Logs the version-3 image as a source-code array.
    void printWithVariableName(const std::string& name);

    // The text of an update record: a plain number 0..255 as 0x0A and the byte, "a.b" as 0x0B and
    // two bytes, anything else as 0x00, its length and its first bytes within the limit (cut at a
    // whole UTF-8 character; the limit clamped to 0..255).
    static std::vector<uint8_t> updateDataForString(const std::string& text, int64_t maxLength);
    // Whether that encoding carries the text whole (a number, or a text within the limit).
    static bool updateDataCarriesWhole(const std::string& text, int64_t maxLength);
    // A plain decimal number 0..255: no sign, no leading zero, no space.
    static bool scanString(const std::string& text, uint8_t* value);
    // Two such numbers joined by ".".
    static bool scanString(const std::string& text, uint8_t* whole, uint8_t* fraction);

    // --- System elements ---
    static const std::map<std::string, int64_t>& binaryKeyLookup();
    static int64_t binaryKeyForSystemElementKey(const std::string& key);

    // --- Properties ---
    const std::optional<std::string>& configurationID() const { return configurationID_; }
    void setConfigurationID(std::optional<std::string> id) { configurationID_ = std::move(id); }
    std::vector<std::shared_ptr<VLDisplaySound>>& sounds() { return sounds_; }
    const std::vector<std::shared_ptr<VLDisplaySound>>& sounds() const { return sounds_; }
    std::vector<std::shared_ptr<VLDisplayGlobalString>>& strings() { return strings_; }
    const std::vector<std::shared_ptr<VLDisplayGlobalString>>& strings() const { return strings_; }
    std::vector<std::shared_ptr<VLDisplayButton>>& buttons() { return buttons_; }
    const std::vector<std::shared_ptr<VLDisplayButton>>& buttons() const { return buttons_; }
    const std::optional<std::string>& comment() const { return comment_; }
    void setComment(std::optional<std::string> comment) { comment_ = std::move(comment); }
    const std::vector<VLDisplayError>& errors() const { return errors_; }
    std::vector<VLDisplayError>& mutableErrors() { return errors_; }
    int32_t type() const { return type_; }
    void setType(int32_t type) { type_ = type; }
    const std::optional<std::string>& passwordHash() const { return passwordHash_; }
    void setPasswordHash(std::optional<std::string> hash) { passwordHash_ = std::move(hash); }
    bool assignedBinaryKeys() const { return assignedBinaryKeys_; }
    void setAssignedBinaryKeys(bool assigned) { assignedBinaryKeys_ = assigned; }
    bool hasHardwareNextPageButton() const { return hasHardwareNextPageButton_; }
    void setHasHardwareNextPageButton(bool flag) { hasHardwareNextPageButton_ = flag; }
    bool hasHardwarePreviousPageButton() const { return hasHardwarePreviousPageButton_; }
    void setHasHardwarePreviousPageButton(bool flag) { hasHardwarePreviousPageButton_ = flag; }

  private:
    // The image without the limit checks.
    std::optional<std::vector<uint8_t>> encodedImage(int64_t version);
    void appendButtonBytes(std::vector<uint8_t>& data, int64_t count);
    void appendPages(std::vector<uint8_t>& data, int64_t version);

    std::optional<std::string> configurationID_;
    std::vector<std::shared_ptr<VLDisplaySound>> sounds_;
    std::vector<std::shared_ptr<VLDisplayGlobalString>> strings_;
    std::vector<std::shared_ptr<VLDisplayButton>> buttons_;
    std::optional<std::string> comment_;
    PageList pages_;
    std::vector<VLDisplayError> errors_;
    int32_t type_ = VLDisplayConfigurationTypeApp;
    std::optional<std::string> passwordHash_;
    bool assignedBinaryKeys_ = false;
    bool hasHardwareNextPageButton_ = false;
    bool hasHardwarePreviousPageButton_ = false;
};
