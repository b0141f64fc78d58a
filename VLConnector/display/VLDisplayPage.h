#pragma once
// One screen of the display: its elements in drawing order, its key, a hidden flag and an
// optional sound; plus the fields its binary form uses.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/display/VLDisplayElement.h"
#include "VLConnector/display/VLDisplayObject.h"

class VLDisplayPagePrivate : public VLDisplayObject {
  public:
    // The element list, created empty on first use.
    std::vector<std::shared_ptr<VLDisplayElement>>& mutableElements() { return elements_; }
    const std::vector<std::shared_ptr<VLDisplayElement>>& mutableElements() const {
        return elements_;
    }
    const std::vector<VLDisplayError>& errors() const { return errors_; }
    std::vector<VLDisplayError>& mutableErrors() { return errors_; }
    uint8_t nextPageBinaryKey() const { return nextPageBinaryKey_; }
    void setNextPageBinaryKey(uint8_t key) { nextPageBinaryKey_ = key; }
    uint8_t previousPageBinaryKey() const { return previousPageBinaryKey_; }
    void setPreviousPageBinaryKey(uint8_t key) { previousPageBinaryKey_ = key; }
    uint8_t soundBinaryKey() const { return soundBinaryKey_; }
    void setSoundBinaryKey(uint8_t key) { soundBinaryKey_ = key; }
    int64_t soundSource() const { return soundSource_; }
    void setSoundSource(int64_t source) { soundSource_ = source; }

  protected:
    std::vector<std::shared_ptr<VLDisplayElement>> elements_;
    std::vector<VLDisplayError> errors_;

  private:
    uint8_t nextPageBinaryKey_ = VLDisplayNoBinaryKey;
    uint8_t previousPageBinaryKey_ = VLDisplayNoBinaryKey;
    uint8_t soundBinaryKey_ = 0;
    int64_t soundSource_ = 0;
};

class VLDisplayPage : public VLDisplayPagePrivate {
  public:
    // A page sound source of 255 means the page has no sound.
    static constexpr int64_t kNoSoundSource = 255;

    VLDisplayPage() = default;
    static std::shared_ptr<VLDisplayPage> instanceFromDictionary(const VLJson& dictionary);

    void setValueForKey(const VLJson& value, const std::string& key);
    void setValueForUndefinedKey(const VLJson& value, const std::string& key) override;
    VLJson dictionaryRepresentation() const;
    // A new page read back from the JSON form: same key, flags, sound key and elements.
    std::shared_ptr<VLDisplayPage> copy() const;

    // The elements, or an empty list standing for none.
    const std::vector<std::shared_ptr<VLDisplayElement>>& elements() const { return elements_; }
    bool hasElements() const { return !elements_.empty(); }
    void addElement(const std::shared_ptr<VLDisplayElement>& element);
    void removeElement(const std::shared_ptr<VLDisplayElement>& element);
    void removeAllElements();
    // The elements with every group replaced by its children, one level deep.
    std::vector<std::shared_ptr<VLDisplayElement>> allElements() const;

    // The page record and its element records; keys and sources are the caller's to assign.
    std::vector<uint8_t> binaryRepresentationForVersion(int64_t version);
    // Binary key and hidden flag.
    std::vector<uint8_t> updateHiddenProperty() const;

    VLDisplayError errorForSetValueForUndefinedKey(const VLJson& value,
                                                   const std::string& key) const;
    VLDisplayError errorForInvalidObjectKind(const std::string& kind, const std::string& key) const;

    const std::optional<std::string>& key() const { return key_; }
    void setKey(std::optional<std::string> key) { key_ = std::move(key); }
    bool hidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    const std::optional<std::string>& comment() const { return comment_; }
    void setComment(std::optional<std::string> comment) { comment_ = std::move(comment); }
    const std::optional<std::string>& soundKey() const { return soundKey_; }
    void setSoundKey(std::optional<std::string> key) { soundKey_ = std::move(key); }

  private:
    std::optional<std::string> key_;
    bool hidden_ = false;
    std::optional<std::string> comment_;
    std::optional<std::string> soundKey_;
};
