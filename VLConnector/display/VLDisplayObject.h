#pragma once
// Base of every object of a display configuration below the configuration itself: the one-byte
// key by which the display knows the object, where that key comes from, and the JSON keys that
// the object's class does not know.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "VLConnector/core/VLError.h"
#include "VLConnector/display/VLDisplayJson.h"

// Error domain of every validation problem found while reading a display configuration.
inline constexpr const char* VLDisplayConfigurationErrorDomain = "com.kestivo.displayConfiguration";
// Key under which an error's description stands in its user info.
inline constexpr const char* VLDisplayLocalizedDescriptionKey = "NSLocalizedDescription";

// Error codes of the domain.
enum VLDisplayConfigurationErrorCode : int64_t {
    VLDisplayErrorUnknownConfigurationKey = -1,
    VLDisplayErrorInvalidObjectKind = -2,
    VLDisplayErrorUnknownPageKey = -3,
    VLDisplayErrorInvalidElementValue = -4,
    VLDisplayErrorUnknownElementKey = -5,
    // A configuration that does not fit the one-byte counts and 16-bit lengths of the image.
    VLDisplayErrorBeyondBinaryLimits = -6,
    // A configuration the display service could not take because its configuration stayed
    // locked past the time-out; nothing was uploaded.
    VLDisplayErrorConfigurationBusy = -7,
    // A configuration that waited for the display's link when its connection ended; nothing
    // was uploaded.
    VLDisplayErrorConnectionEnded = -8,
    // A configuration that waited to go up and was replaced by one the application loaded
    // after it; it was not uploaded.
    VLDisplayErrorConfigurationReplaced = -9,
};

// A validation error with the user-info entries the application may read ("value", "key",
// "element.key" and the description).
struct VLDisplayError : VLError {
    VLJson userInfo = VLJson::object();
};

// Where a binary key comes from.
enum VLDisplayKeySource : int64_t {
    VLDisplayKeySourceOwn = 0,
    VLDisplayKeySourceSystem = 1,
    VLDisplayKeySourceConfigured = 2,
};

inline constexpr uint8_t VLDisplayNoBinaryKey = 255;

class VLDisplayObjectPrivate : public std::enable_shared_from_this<VLDisplayObjectPrivate> {
  public:
    virtual ~VLDisplayObjectPrivate() = default;

    int64_t source() const { return source_; }
    void setSource(int64_t source) { source_ = source; }
    uint8_t binaryKey() const { return binaryKey_; }
    void setBinaryKey(uint8_t key) { binaryKey_ = key; }

  private:
    int64_t source_ = VLDisplayKeySourceOwn;
    uint8_t binaryKey_ = VLDisplayNoBinaryKey;
};

class VLDisplayObject : public VLDisplayObjectPrivate {
  public:
    // Keeps a key the class does not know; a later value for the same key replaces the earlier.
    virtual void setValueForUndefinedKey(const VLJson& value, const std::string& key);

    // Null until the first unknown key arrives, then an object in arrival order.
    const VLJson& undefinedKeys() const { return undefinedKeys_; }
    void setUndefinedKeys(VLJson keys) { undefinedKeys_ = std::move(keys); }

  protected:
    // Appends the kept unknown keys to a written dictionary.
    void appendUndefinedKeys(VLJson& dictionary) const;

  private:
    VLJson undefinedKeys_;
};

namespace vldisplay {
// A weak link to an object that may or may not be owned by a shared pointer (empty when not).
template <class T>
std::weak_ptr<T> weakSelf(T* self) {
    return std::static_pointer_cast<T>(self->weak_from_this().lock());
}

// A new error of the display configuration domain.
VLDisplayError makeError(int64_t code, std::string text, VLJson userInfo = VLJson::object());
}  // namespace vldisplay
