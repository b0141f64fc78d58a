#include <algorithm>
#include <chrono>
#include <ctime>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/core/VLAppendByte.h"
#include "VLConnector/display/VLDisplayBinary.h"
#include "VLConnector/display/VLDisplayConfiguration.h"
#include "VLConnector/display/VLDisplayElementBitmap.h"
#include "VLConnector/display/VLDisplayElementGroup.h"
#include "VLConnector/display/VLDisplayElementString.h"
#include "VLConnector/display/VLDisplayEnumLookupEngine.h"
#include "VLConnector/display/VLDisplaySystemKeys.h"
#include "VLConnector/display/VLDisplayTextAdaptation.h"

namespace {
constexpr size_t kByteLimit = 255;
constexpr size_t kUInt16Limit = 65535;
}  // namespace

int64_t VLDisplayConfiguration::compatibleBinaryVersionFromArray(
    const std::vector<int64_t>& versions) {
    auto holds = [&](int64_t v) {
        return std::find(versions.begin(), versions.end(), v) != versions.end();
    };
    for (int64_t version : {3, 2, 1}) {
        if (holds(version))
            return version;
    }
    return 0;
}

bool VLDisplayConfiguration::fitsBinaryLimitsForVersion(int64_t version, VLError* error) const {
    auto refuse = [&](const std::string& what) {
        VLSetError(error, VLDisplayConfigurationErrorDomain, VLDisplayErrorBeyondBinaryLimits,
                   "Display configuration does not fit the binary image: " + what);
        return false;
    };
    if (version < 1 || version > 3) {
        VLSetError(error, VLDisplayConfigurationErrorDomain, VLDisplayErrorBeyondBinaryLimits,
                   "Unsupported binary configuration version " + std::to_string(version));
        return false;
    }
    if (configurationID_ && configurationID_->size() > kByteLimit) {
        return refuse("the identifier is longer than 255 bytes");
    }
    if (pages_.size() > kByteLimit)
        return refuse("more than 255 pages");
    for (const auto& page : pages_) {
        std::string name = "page '" + vldisplay::describeText(page->key()) + "'";
        auto elements = page->allElements();
        if (elements.size() > kByteLimit)
            return refuse(name + " holds more than 255 elements");
        for (const auto& element : elements) {
            std::string elementName =
                "element '" + vldisplay::describeText(element->key()) + "' on " + name;
            if (std::dynamic_pointer_cast<VLDisplayElementGroup>(element)) {
                return refuse(elementName + " is a group inside a group");
            }
            // Each frame field is one byte in the image and in a live frame record: a value
            // beyond it would place the element elsewhere than the file says.
            if (auto fault = element->frameFault())
                return refuse(elementName + ": " + *fault);
            if (auto string = std::dynamic_pointer_cast<VLDisplayElementString>(element)) {
                if (string->value().value_or("").size() > kByteLimit) {
                    return refuse(elementName + " has a text longer than 255 bytes");
                }
            }
            if (auto bitmap = std::dynamic_pointer_cast<VLDisplayElementBitmap>(element)) {
                if (bitmap->imageData().value_or(std::vector<uint8_t>{}).size() > kUInt16Limit) {
                    return refuse(elementName + " has an image larger than 65535 bytes");
                }
            }
        }
    }
    if (version < 3)
        return true;
    if (strings_.size() > kByteLimit)
        return refuse("more than 255 global strings");
    if (sounds_.size() > kByteLimit)
        return refuse("more than 255 sounds");
    size_t stringBytes = 0;
    for (const auto& string : strings_) {
        size_t length = string->value().value_or("").size();
        if (length > kByteLimit) {
            return refuse("global string '" + vldisplay::describeText(string->key()) +
                          "' has a text longer than 255 bytes");
        }
        stringBytes += 3 + 4 + length;
    }
    if (stringBytes > kUInt16Limit)
        return refuse("the global strings exceed 65535 bytes");
    size_t soundBytes = 0;
    for (const auto& sound : sounds_) {
        size_t body = 4 + 4 * sound->tones().size();
        if (body > kUInt16Limit) {
            return refuse("sound '" + vldisplay::describeText(sound->key()) +
                          "' has too many tones");
        }
        soundBytes += 3 + body;
    }
    if (soundBytes > kUInt16Limit)
        return refuse("the sounds exceed 65535 bytes");
    return true;
}

std::optional<std::vector<uint8_t>> VLDisplayConfiguration::binaryRepresentationForVersion(
    int64_t version, VLError* error) {
    if (!fitsBinaryLimitsForVersion(version, error))
        return std::nullopt;
    auto image = encodedImage(version);
    if (image && image->size() > kUInt16Limit) {
        VLSetError(error, VLDisplayConfigurationErrorDomain, VLDisplayErrorBeyondBinaryLimits,
                   "Display configuration does not fit the binary image: the image exceeds "
                   "65535 bytes");
        return std::nullopt;
    }
    return image;
}

std::optional<VLError> VLDisplayConfiguration::refusalForModel(int32_t sensorSubType,
                                                               int64_t version) const {
    auto candidate = copy();
    VLDisplayAdaptTextsOfConfiguration(*candidate, sensorSubType);
    VLError error;
    if (candidate->binaryRepresentationForVersion(version, &error))
        return std::nullopt;
    return error;
}

size_t VLDisplayConfiguration::binaryImageSizeForVersion(int64_t version) {
    auto image = encodedImage(version);
    return image ? image->size() : 0;
}

std::optional<std::vector<uint8_t>> VLDisplayConfiguration::encodedImage(int64_t version) {
    if (version < 1 || version > 3)
        return std::nullopt;
    if (!assignedBinaryKeys_) {
        hasHardwareNextPageButton_ = false;
        hasHardwarePreviousPageButton_ = false;
        assignBinaryKeysForVersion(version);
    }
    return version == 3 ? binaryRepresentationForVersion3(version)
                        : binaryRepresentationForVersion1or2(version);
}

void VLDisplayConfiguration::assignBinaryKeysForVersion(int64_t version) {
    if (version == 1 || version == 2) {
        assignBinaryKeysForVersion1or2();
    } else if (version >= 3) {
        assignBinaryKeysForVersion3orHigher(version);
    } else {
        return;
    }
    updateNextAndPreviousPageBinaryKeys();
    assignedBinaryKeys_ = true;
}

void VLDisplayConfiguration::assignBinaryKeysForVersion1or2() {
    for (size_t p = 0; p < pages_.size(); ++p) {
        pages_[p]->setBinaryKey(uint8_t(p & 0xFF));
        auto elements = pages_[p]->allElements();
        for (size_t e = 0; e < elements.size(); ++e)
            elements[e]->setBinaryKey(uint8_t(e & 0xFF));
    }
}

std::map<std::string, uint8_t> VLDisplayConfiguration::assignBinaryKeysForSection(int64_t section) {
    std::map<std::string, uint8_t> configured;
    uint8_t counter = 1;
    auto assign = [&](VLDisplayObject& object, const std::optional<std::string>& key) {
        std::string name = key.value_or("");
        int64_t system =
            section == VLDisplaySectionStrings
                ? VLDisplaySystemKeys::integerValueForCaseInsensitiveDisplaySystemStringKey(name)
                : VLDisplaySystemKeys::integerValueForCaseInsensitiveDisplaySystemSoundKey(name);
        if (system != 0) {
            object.setSource(VLDisplayKeySourceSystem);
            object.setBinaryKey(uint8_t(system));
            return;
        }
        object.setSource(VLDisplayKeySourceConfigured);
        if (key) {
            if (auto it = configured.find(*key); it != configured.end()) {
                object.setBinaryKey(it->second);
                return;
            }
            configured[*key] = counter;
        }
        object.setBinaryKey(counter++);
    };
    if (section == VLDisplaySectionStrings) {
        for (const auto& string : strings_)
            assign(*string, string->key());
    } else if (section == VLDisplaySectionSounds) {
        for (const auto& sound : sounds_)
            assign(*sound, sound->key());
    }
    return configured;
}

void VLDisplayConfiguration::assignBinaryKeysForVersion3orHigher(int64_t version) {
    auto stringKeys = assignBinaryKeysForSection(VLDisplaySectionStrings);
    auto soundKeys = assignBinaryKeysForSection(VLDisplaySectionSounds);
    for (size_t p = 0; p < pages_.size(); ++p) {
        auto& page = pages_[p];
        page->setBinaryKey(uint8_t(p & 0xFF));
        std::string soundKey = page->soundKey().value_or("");
        int64_t systemSound =
            VLDisplaySystemKeys::integerValueForCaseInsensitiveDisplaySystemSoundKey(soundKey);
        if (systemSound != 0) {
            page->setSoundSource(VLDisplayKeySourceSystem);
            page->setSoundBinaryKey(uint8_t(systemSound));
        } else if (auto it = soundKeys.find(soundKey); page->soundKey() && it != soundKeys.end()) {
            page->setSoundSource(VLDisplayKeySourceConfigured);
            page->setSoundBinaryKey(it->second);
        } else {
            page->setSoundSource(VLDisplayPage::kNoSoundSource);
            page->setSoundBinaryKey(VLDisplayNoBinaryKey);
        }
        uint8_t counter = 0;
        for (const auto& element : page->allElements()) {
            std::string key = element->key().value_or("");
            int64_t systemString =
                VLDisplaySystemKeys::integerValueForCaseInsensitiveDisplaySystemStringKey(key);
            auto global = stringKeys.find(key);
            if (systemString != 0) {
                element->setSource(VLDisplayKeySourceSystem);
                element->setBinaryKey(uint8_t(systemString));
            } else if (std::dynamic_pointer_cast<VLDisplayElementString>(element) &&
                       element->key() && global != stringKeys.end()) {
                element->setSource(VLDisplayKeySourceConfigured);
                element->setBinaryKey(global->second);
            } else {
                element->setSource(VLDisplayKeySourceOwn);
                element->setBinaryKey(counter++);
            }
        }
    }
}

void VLDisplayConfiguration::updateNextAndPreviousPageBinaryKeys() {
    std::shared_ptr<VLDisplayPage> head;
    for (size_t p = 0; p < pages_.size(); ++p) {
        auto& page = pages_[p];
        if (page->hidden())
            continue;
        if (!head)
            head = page;
        for (size_t n = p + 1; n < pages_.size(); ++n) {
            if (pages_[n]->hidden())
                continue;
            page->setNextPageBinaryKey(pages_[n]->binaryKey());
            pages_[n]->setPreviousPageBinaryKey(page->binaryKey());
            break;
        }
        if (page != head && page->nextPageBinaryKey() == VLDisplayNoBinaryKey) {
            page->setNextPageBinaryKey(head->binaryKey());
            head->setPreviousPageBinaryKey(page->binaryKey());
            break;
        }
    }
}

void VLDisplayConfiguration::appendButtonBytes(std::vector<uint8_t>& data, int64_t count) {
    appendByte(data, uint8_t(count));
    for (int64_t gesture = 0; gesture < count; ++gesture) {
        appendByte(data, uint8_t(buttonFunctionForButtonGesture(gesture) & 0xFF));
    }
}

void VLDisplayConfiguration::appendPages(std::vector<uint8_t>& data, int64_t version) {
    appendByte(data, uint8_t(pages_.size() & 0xFF));
    for (const auto& page : pages_) {
        auto record = page->binaryRepresentationForVersion(version);
        data.insert(data.end(), record.begin(), record.end());
    }
}

std::vector<uint8_t> VLDisplayConfiguration::binaryRepresentationForVersion1or2(int64_t version) {
    std::vector<uint8_t> data;
    appendByte(data, 0x01);
    appendShortText(data, configurationID_.value_or(""));
    appendButtonBytes(data, 4);
    appendPages(data, version);
    return data;
}

std::vector<uint8_t> VLDisplayConfiguration::binaryRepresentationForVersion3(int64_t version) {
    std::vector<uint8_t> data;
    appendByte(data, 0x03);
    appendShortText(data, configurationID_.value_or(""));
    appendButtonBytes(data, 5);
    appendPages(data, version);
    auto strings = binaryRepresenstationForSection(VLDisplaySectionStrings, version);
    data.insert(data.end(), strings.begin(), strings.end());
    auto sounds = binaryRepresenstationForSection(VLDisplaySectionSounds, version);
    data.insert(data.end(), sounds.begin(), sounds.end());
    return data;
}

std::vector<uint8_t> VLDisplayConfiguration::binaryRepresenstationForSection(int64_t section,
                                                                             int64_t version) {
    std::vector<uint8_t> records;
    size_t count = 0;
    if (section == VLDisplaySectionStrings) {
        for (const auto& string : strings_) {
            auto record = string->binaryRepresentationForVersion(version);
            records.insert(records.end(), record.begin(), record.end());
        }
        count = strings_.size();
    } else if (section == VLDisplaySectionSounds) {
        for (const auto& sound : sounds_) {
            auto record = sound->binaryRepresentationForVersion(version);
            records.insert(records.end(), record.begin(), record.end());
        }
        count = sounds_.size();
    }
    if (count == 0)
        return {};
    std::vector<uint8_t> data;
    appendByte(data, uint8_t(section));
    appendUInt16(data, uint16_t(records.size() & 0xFFFF));
    appendUInt16(data, uint16_t(count & 0xFFFF));
    data.insert(data.end(), records.begin(), records.end());
    return data;
}

void VLDisplayConfiguration::printWithVariableName(const std::string& name) {
    VLError error;
    auto image = binaryRepresentationForVersion(3, &error);
    if (!image) {
        VL_DEBUG_LOG("%s", error.text.c_str());
        return;
    }
    std::string array = "vl_display_buffer_t " + name + "[] = {";
    char byte[8];
    for (uint8_t value : *image) {
        std::snprintf(byte, sizeof byte, "0x%02X, ", value);
        array += byte;
    }
    array.resize(array.size() - 2);
    array += "};";
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char date[40];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S +0000", &utc);
    std::string text = "\n// Name: " + name +
                       "\n// Version: 3\n// Size: " + std::to_string(image->size()) +
                       "\n// Date: " + date + "\n" + array;
    VLAPIDebugLog(true, 511, 32, 1, __FILE__, __func__, __LINE__, {}, text);
    VLAPIDebugLog(true, 511, 32, 1, __FILE__, __func__, __LINE__, {}, std::string(" "));
    VLAPIDebugLog(true, 511, 32, 1, __FILE__, __func__, __LINE__, {}, std::string(" "));
}

bool VLDisplayConfiguration::scanString(const std::string& text, uint8_t* value) {
    if (text.empty() || text.size() > 3)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    if (text.size() > 1 && text[0] == '0')
        return false;
    int number = std::stoi(text);
    if (number > 255)
        return false;
    if (value)
        *value = uint8_t(number);
    return true;
}

bool VLDisplayConfiguration::scanString(const std::string& text, uint8_t* whole,
                                        uint8_t* fraction) {
    auto parts = vldisplay::splitText(text, ".");
    if (parts.size() != 2)
        return false;
    uint8_t a = 0, b = 0;
    if (!scanString(parts[0], &a) || !scanString(parts[1], &b))
        return false;
    if (whole)
        *whole = a;
    if (fraction)
        *fraction = b;
    return true;
}

bool VLDisplayConfiguration::updateDataCarriesWhole(const std::string& text, int64_t maxLength) {
    auto data = updateDataForString(text, maxLength);
    return data.size() >= 2 && (data[0] != 0x00 || data[1] == text.size());
}

std::vector<uint8_t> VLDisplayConfiguration::updateDataForString(const std::string& text,
                                                                 int64_t maxLength) {
    std::vector<uint8_t> data;
    uint8_t whole = 0, fraction = 0;
    if (scanString(text, &whole)) {
        appendBytes(data, 0x0A, whole);
    } else if (scanString(text, &whole, &fraction)) {
        appendBytes(data, 0x0B, whole, fraction);
    } else {
        auto cut = vldisplay::utf8Prefix(text, vldisplay::clampToByte(maxLength));
        appendBytes(data, 0x00, uint8_t(cut.size()));
        appendBytes(data, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(cut.data()),
                                                   cut.size()));
    }
    return data;
}
