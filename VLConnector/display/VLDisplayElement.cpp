#include "VLConnector/display/VLDisplayElement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "VLConnector/core/VLAppendByte.h"
#include "VLConnector/display/VLDisplayElementBitmap.h"
#include "VLConnector/display/VLDisplayElementGroup.h"
#include "VLConnector/display/VLDisplayElementRect.h"
#include "VLConnector/display/VLDisplayElementString.h"
#include "VLConnector/display/VLDisplayEnumLookupEngine.h"
#include "VLConnector/display/VLDisplayPage.h"

using vldisplay::describeJsonValue;
using vldisplay::describeText;

namespace {
// Whether a frame entry is read as a number: a JSON number (or a boolean, as 1 or 0); a text,
// null, a list or an object is none, and is not read as 0.
bool isFrameNumber(const VLJson& value) {
    return value.is_number() || value.is_boolean();
}

// A JSON number as the single-precision float the frame keeps; numbers beyond the float range
// become infinite rather than reaching an undefined narrowing.
double frameCoordinate(const VLJson& value) {
    double number = 0;
    if (isFrameNumber(value)) {
        number = value.is_boolean() ? (value.get<bool>() ? 1.0 : 0.0) : value.get<double>();
    }
    if (std::isnan(number))
        return number;
    if (std::fabs(number) > double(std::numeric_limits<float>::max())) {
        return number > 0 ? std::numeric_limits<double>::infinity()
                          : -std::numeric_limits<double>::infinity();
    }
    return double(float(number));
}
}  // namespace

VLDisplayRect VLDisplayRect::null() {
    double inf = std::numeric_limits<double>::infinity();
    return VLDisplayRect{inf, inf, 0, 0};
}

bool VLDisplayRect::isNull() const {
    return std::isinf(x) || std::isinf(y);
}

std::shared_ptr<VLDisplayElement> VLDisplayElement::instanceFromDictionary(
    const VLJson& dictionary) {
    std::optional<std::string> type;
    if (dictionary.is_object()) {
        auto it = dictionary.find("type");
        if (it != dictionary.end() && it->is_string())
            type = it->get<std::string>();
    }
    std::shared_ptr<VLDisplayElement> element;
    if (type == "rect") {
        element = VLDisplayElementRect::instanceFromDictionary(dictionary);
    } else if (type == "string") {
        element = VLDisplayElementString::instanceFromDictionary(dictionary);
    } else if (type == "bitmap") {
        element = VLDisplayElementBitmap::instanceFromDictionary(dictionary);
    } else if (type == "group") {
        element = VLDisplayElementGroup::instanceFromDictionary(dictionary);
    }
    if (element) {
        element->setType(type);
        return element;
    }
    element = std::make_shared<VLDisplayElement>();
    element->setType(type);
    applyDictionary(*element, dictionary);
    // An element of a kind the display does not draw (a kind of the application's own, or a
    // misspelt one) is kept, and the problem recorded so that the designer hears of it: the
    // kind is the one problem, as what keys it has cannot be told without it.
    if (type) {
        std::erase_if(element->errors_, [](const VLDisplayError& error) {
            return error.code == VLDisplayErrorUnknownElementKey;
        });
        element->recordError(element->errorForInvalidValue(VLJson(*type), "type"));
    }
    return element;
}

std::shared_ptr<VLDisplayElement> VLDisplayElement::displayElementWithCustomType(
    const std::string& type) {
    return instanceFromDictionary(VLJson{{"type", type}});
}

void VLDisplayElement::applyDictionary(VLDisplayElement& element, const VLJson& dictionary) {
    element.errors_.clear();
    if (!dictionary.is_object())
        return;
    // The key first, so that every error of the element can name it.
    if (auto it = dictionary.find("key"); it != dictionary.end() && it->is_string()) {
        element.key_ = it->get<std::string>();
    }
    for (const auto& [key, value] : dictionary.items())
        element.setValueForKey(value, key);
}

bool VLDisplayElement::takeString(const VLJson& value, const std::string& key,
                                  std::optional<std::string>& out) {
    if (!value.is_string()) {
        recordError(errorForInvalidValue(value, key));
        return false;
    }
    out = value.get<std::string>();
    return true;
}

bool VLDisplayElement::takeBool(const VLJson& value, const std::string& key, bool& out) {
    if (!value.is_boolean() && !value.is_number()) {
        recordError(errorForInvalidValue(value, key));
        return false;
    }
    out = value.is_boolean() ? value.get<bool>() : value != 0;
    return true;
}

void VLDisplayElement::setValueForKey(const VLJson& value, const std::string& key) {
    if (key == "frame") {
        if (value.is_array()) {
            VLDisplayRect rect = rectForValue(value);
            bool plain = std::isfinite(rect.x) && std::isfinite(rect.y) &&
                         std::isfinite(rect.width) && std::isfinite(rect.height) &&
                         std::all_of(value.begin(), value.end(), isFrameNumber);
            std::lock_guard<std::mutex> lock(frameMutex_);
            frame_ = rect;
            // A frame that reads to no plain rectangle (not four numbers, or numbers beyond
            // any size) is kept as written: a copy then holds the same fault, and a refusal
            // can say what it is.
            writtenFrame_ = plain ? std::nullopt : std::optional<VLJson>(value);
        } else {
            recordError(errorForInvalidValue(value, key));
        }
    } else if (key == "key") {
        takeString(value, key, key_);
    } else if (key == "type") {
        takeString(value, key, type_);
    } else if (key == "comment") {
        takeString(value, key, comment_);
    } else if (key == "hidden") {
        takeBool(value, key, hidden_);
    } else if (key == "userDictionary") {
        if (value.is_object()) {
            userDictionary_ = value;
        } else {
            recordError(errorForInvalidValue(value, key));
        }
    } else {
        setValueForUndefinedKey(value, key);
    }
}

void VLDisplayElement::setValueForUndefinedKey(const VLJson& value, const std::string& key) {
    recordError(errorForSetValueForUndefinedKey(value, key));
}

void VLDisplayElement::setHiddenObject(const VLJson& object) {
    if (object.is_boolean()) {
        hidden_ = object.get<bool>();
    } else if (object.is_number()) {
        hidden_ = object != 0;
    }
}

VLJson VLDisplayElement::dictionaryRepresentation() const {
    VLJson dictionary = VLJson::object();
    if (type_)
        dictionary["type"] = *type_;
    if (key_)
        dictionary["key"] = *key_;
    if (comment_)
        dictionary["comment"] = *comment_;
    if (!userDictionary_.is_null())
        dictionary["userDictionary"] = userDictionary_;
    {
        std::lock_guard<std::mutex> lock(frameMutex_);
        if (writtenFrame_)
            dictionary["frame"] = *writtenFrame_;
    }
    if (!dictionary.contains("frame"))
        dictionary["frame"] = valueForRect();
    dictionary["hidden"] = hidden_;
    return dictionary;
}

std::optional<std::vector<uint8_t>> VLDisplayElement::binaryRepresentationForVersion(
    int64_t version) {
    std::vector<uint8_t> data;
    appendHeader(data, typeForElement(*this), isHiddenOnDisplay());
    return data;
}

void VLDisplayElement::appendHeader(std::vector<uint8_t>& data, uint8_t recordType,
                                    bool hidden) const {
    VLDisplayRect rect = frame();
    appendByte(data, recordType);
    appendByte(data, binaryKey());
    appendByte(data, hidden ? 1 : 0);
    appendBytes(data, frameByte(rect.x), frameByte(rect.y), frameByte(rect.width),
                frameByte(rect.height));
}

std::vector<uint8_t> VLDisplayElement::updateDataForProperty(int64_t property) const {
    std::vector<uint8_t> data;
    appendByte(data, binaryKey());
    if (property == VLDisplayElementPropertyHidden) {
        appendBytes(data, uint8_t(VLDisplayElementPropertyHidden), isHiddenOnDisplay() ? 1 : 0);
    } else if (property == VLDisplayElementPropertyFrame) {
        VLDisplayRect rect = frame();
        appendByte(data, uint8_t(VLDisplayElementPropertyFrame));
        appendBytes(data, frameByte(rect.x), frameByte(rect.y), frameByte(rect.width),
                    frameByte(rect.height));
    }
    return data;
}

VLDisplayRect VLDisplayElement::frame() const {
    std::lock_guard<std::mutex> lock(frameMutex_);
    return frame_;
}

void VLDisplayElement::setFrame(const VLDisplayRect& frame) {
    std::lock_guard<std::mutex> lock(frameMutex_);
    frame_ = frame;
    writtenFrame_.reset();
}

namespace {
// The longest frame text a refusal quotes.
constexpr size_t kQuotedFrameLimit = 40;

// A JSON value as a refusal quotes it: as written when that is short enough for one line of a
// message, else by its kind.
std::string quotedFrameText(const VLJson& value) {
    std::string written = value.dump();
    if (written.size() <= kQuotedFrameLimit)
        return written;
    return value.is_string() ? "a long text" : value.is_array() ? "a long list" : "an object";
}
}  // namespace

std::optional<std::string> VLDisplayElement::frameFault() const {
    std::lock_guard<std::mutex> lock(frameMutex_);
    if (writtenFrame_ && writtenFrame_->size() != 4) {
        std::string written = writtenFrame_->dump();
        written = written.size() <= kQuotedFrameLimit ? " " + written : "";
        return "the frame" + written + " has " + std::to_string(writtenFrame_->size()) +
               " entries where x, y, width and height take 4";
    }
    if (writtenFrame_) {
        // Four entries: the first that is no number, or a number beyond any size, as written.
        const char* const names[] = {"x", "y", "width", "height"};
        for (size_t i = 0; i < 4; ++i) {
            const VLJson& entry = (*writtenFrame_)[i];
            if (!isFrameNumber(entry))
                return std::string(names[i]) + " " + quotedFrameText(entry) + " is not a number";
        }
        for (size_t i = 0; i < 4; ++i) {
            const VLJson& entry = (*writtenFrame_)[i];
            if (entry.is_number() && !std::isfinite(frameCoordinate(entry))) {
                return std::string(names[i]) + " " + entry.dump() +
                       " is beyond the frame field's 0 to 255";
            }
        }
    }
    std::string field;
    if (!frameFitsBinaryFields(frame_, &field))
        return field;
    return std::nullopt;
}

bool VLDisplayElement::isHiddenOnDisplay() const {
    if (hidden_)
        return true;
    auto owner = group();
    return owner && owner->hidden();
}

std::shared_ptr<VLDisplayPage> VLDisplayElement::page() const {
    if (auto owner = group_.lock())
        return owner->page();
    return page_.lock();
}

uint8_t VLDisplayElement::typeForElement(const VLDisplayElement& element) {
    if (dynamic_cast<const VLDisplayElementString*>(&element))
        return VLDisplayRecordString;
    if (dynamic_cast<const VLDisplayElementRect*>(&element))
        return VLDisplayRecordRect;
    if (dynamic_cast<const VLDisplayElementBitmap*>(&element))
        return VLDisplayRecordBitmap;
    return VLDisplayRecordOther;
}

namespace {
const char* const kColorNames[] = {"Black", "Darkgrey", "LightGrey", "White", "None"};
const char* const kAlignNames[] = {"Left", "Center", "Right", "VLeft", "VCenter", "VRight"};
}  // namespace

int32_t VLDisplayElement::colorForValue(const VLJson& value) {
    if (value.is_number() && !value.is_boolean()) {
        auto number = vldisplay::jsonInteger(value);
        return number && *number >= 0 && *number <= 4 ? int32_t(*number) : VLDisplayColorInvalid;
    }
    if (value.is_string()) {
        std::string name = vldisplay::lowercased(value.get<std::string>());
        if (name.empty())
            return VLDisplayColorNone;
        for (int32_t color = 0; color <= 4; ++color) {
            if (name == vldisplay::lowercased(kColorNames[color]))
                return color;
        }
    }
    return VLDisplayColorInvalid;
}

std::string VLDisplayElement::valueForColor(int64_t color) {
    return color >= 0 && color <= 4 ? kColorNames[color] : "";
}

VLDisplayRect VLDisplayElement::rectForValue(const VLJson& value) {
    if (!value.is_array() || value.size() != 4)
        return VLDisplayRect::null();
    return VLDisplayRect{frameCoordinate(value[0]), frameCoordinate(value[1]),
                         frameCoordinate(value[2]), frameCoordinate(value[3])};
}

VLJson VLDisplayElement::valueForRect() const {
    // JSON has no infinite numbers: a coordinate that is not finite is written as 0.
    VLDisplayRect rect = frame();
    auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
    return VLJson::array({finite(rect.x), finite(rect.y), finite(rect.width), finite(rect.height)});
}

int32_t VLDisplayElement::alignForValue(const VLJson& value) {
    if (value.is_number() && !value.is_boolean()) {
        auto number = vldisplay::jsonInteger(value);
        return number && *number >= 0 && *number <= 5 ? int32_t(*number) : 0;
    }
    if (value.is_string()) {
        std::string name = vldisplay::lowercased(value.get<std::string>());
        for (int32_t align = 0; align <= 5; ++align) {
            if (name == vldisplay::lowercased(kAlignNames[align]))
                return align;
        }
    }
    return 0;
}

bool VLDisplayElement::isAlignValue(const VLJson& value) {
    if (value.is_number() && !value.is_boolean()) {
        auto number = vldisplay::jsonInteger(value);
        return number && *number >= 0 && *number <= 5;
    }
    if (!value.is_string())
        return false;
    std::string name = vldisplay::lowercased(value.get<std::string>());
    return std::any_of(std::begin(kAlignNames), std::end(kAlignNames),
                       [&name](const char* known) { return name == vldisplay::lowercased(known); });
}

std::string VLDisplayElement::valueForAlign(int64_t align) {
    return align >= 0 && align <= 5 ? kAlignNames[align] : "";
}

int32_t VLDisplayElement::fontForValue(const VLJson& value) {
    if (value.is_number() && !value.is_boolean()) {
        auto number = vldisplay::jsonInteger(value);
        if (number && VLDisplayEnumLookupEngine::stringValueForDisplayFont(*number)) {
            return int32_t(*number);
        }
        return 255;
    }
    if (value.is_string()) {
        return int32_t(VLDisplayEnumLookupEngine::integerValueForCaseInsensitiveDisplayFont(
            value.get<std::string>()));
    }
    return 255;
}

std::string VLDisplayElement::valueForFont(int64_t font) {
    if (auto name = VLDisplayEnumLookupEngine::stringValueForDisplayFont(font))
        return *name;
    return std::to_string(int32_t(font));
}

VLDisplayError VLDisplayElement::errorForSetValueForUndefinedKey(const VLJson& value,
                                                                 const std::string& key) const {
    std::string text =
        "Unknown key ('" + key + "') in element ('" + describeText(key_) + "') configuration ";
    return vldisplay::makeError(VLDisplayErrorUnknownElementKey, std::move(text),
                                VLJson{{"value", value}, {"key", key}});
}

VLDisplayError VLDisplayElement::errorForInvalidValue(const VLJson& value,
                                                      const std::string& key) const {
    std::string text = "Invalid value (" + describeJsonValue(value) + ") for key ('" + key +
                       "') in elemment ('" + describeText(key_) + "') configuration ";
    VLJson userInfo{{"value", value}, {"key", key}};
    if (key_)
        userInfo["element.key"] = *key_;
    return vldisplay::makeError(VLDisplayErrorInvalidElementValue, std::move(text),
                                std::move(userInfo));
}

uint8_t VLDisplayElement::frameByte(double value) {
    if (!std::isfinite(value))
        return 0;
    double truncated = std::trunc(value);
    if (truncated < double(std::numeric_limits<int32_t>::min()) ||
        truncated > double(std::numeric_limits<int32_t>::max())) {
        return 0;
    }
    return uint8_t(uint32_t(int32_t(truncated)) & 0xFF);
}

bool VLDisplayElement::frameFitsBinaryFields(const VLDisplayRect& frame, std::string* field) {
    const std::pair<const char*, double> fields[] = {
        {"x", frame.x}, {"y", frame.y}, {"width", frame.width}, {"height", frame.height}};
    for (const auto& [name, value] : fields) {
        if (std::isfinite(value) && std::trunc(value) >= 0 && std::trunc(value) <= 255)
            continue;
        if (field) {
            char number[64];
            std::snprintf(number, sizeof number, "%g", value);
            *field = std::string(name) + " " + number + " is beyond the frame field's 0 to 255";
        }
        return false;
    }
    return true;
}
