#include "VLConnector/display/VLDisplayConfiguration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/display/VLDisplayElementGroup.h"
#include "VLConnector/display/VLDisplayEnumLookupEngine.h"
#include "VLConnector/display/VLDisplaySystemKeys.h"

std::shared_ptr<VLDisplayConfiguration> VLDisplayConfiguration::instanceFromDictionary(
    const VLJson& dictionary) {
    auto configuration = std::make_shared<VLDisplayConfiguration>();
    if (dictionary.is_object()) {
        for (const auto& [key, value] : dictionary.items()) {
            configuration->setValueForKey(value, key);
        }
    }
    return configuration;
}

std::shared_ptr<VLDisplayConfiguration> VLDisplayConfiguration::instanceWithContentsOfFile(
    const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream contents;
    // A folder opens like a file and reads as nothing: say what it is instead.
    std::error_code ignored;
    bool folder = file && std::filesystem::is_directory(path, ignored);
    if (file && !folder)
        contents << file.rdbuf();
    if (!file || file.bad() || folder) {
        std::string reason =
            std::string(std::strerror(folder ? EISDIR : errno)) + " (" + path + ")";
        VL_DEBUG_LOG("error = %s", reason.c_str());
        return nullptr;
    }
    VLJson json;
    try {
        json = vldisplay::parseJsonWithinDepth(contents.str());
    } catch (const vldisplay::JsonNulByteError& error) {
        VL_DEBUG_LOG("ERROR: invalid JSON file, %s", error.what());
        return nullptr;
    } catch (const vldisplay::JsonTooDeepError&) {
        VL_DEBUG_LOG("ERROR: invalid JSON file, nested deeper than %zu levels",
                     vldisplay::kMaxJsonNestingDepth);
        return nullptr;
    } catch (const VLJson::exception& error) {  // a syntax error, or a number out of range
        VL_DEBUG_LOG("%s", error.what());
        return nullptr;
    }
    if (!json.is_object()) {
        VL_DEBUG_LOG(
            "Attempting to pass a JSON array to an object. Try enumerating the array instead.");
        return nullptr;
    }
    if (json.empty()) {
        VL_DEBUG_LOG("ERROR: invalid JSON file, no items in file");
        return nullptr;
    }
    return instanceFromDictionary(json);
}

size_t VLDisplayConfiguration::writeToFile(const std::string& path, VLError* error) const {
    std::string text =
        dictionaryRepresentation().dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
    auto fail = [&](const std::string& what, int code) {
        VLSetError(error, "NSPOSIXErrorDomain", code,
                   what + " '" + path + "': " + std::strerror(code));
        return size_t(0);
    };
    // Write beside the target and rename over it, so the old file survives any failure.
    std::string temporary = path + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0)
        return fail("Cannot create a temporary file for", errno);
    size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int code = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            return fail("Cannot write", code);
        }
        written += size_t(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int code = errno;
        ::unlink(temporary.c_str());
        return fail("Cannot write", code);
    }
    // mkstemp creates the file private to the user; a configuration file is ordinary data.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(temporary.c_str(), 0666 & ~mask);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int code = errno;
        ::unlink(temporary.c_str());
        return fail("Cannot replace", code);
    }
    return written;
}

VLJson VLDisplayConfiguration::dictionaryRepresentation() const {
    VLJson dictionary = VLJson::object();
    dictionary["version"] = 3;
    if (configurationID_)
        dictionary["id"] = *configurationID_;
    // Type, comment and password hash are kept so that a saved file loses nothing.
    if (type_ != VLDisplayConfigurationTypeApp) {
        if (auto name = VLDisplayEnumLookupEngine::stringValueForDisplayConfigurationType(type_)) {
            dictionary["type"] = *name;
        }
    }
    if (comment_)
        dictionary["comment"] = *comment_;
    if (passwordHash_)
        dictionary["passwordHash"] = *passwordHash_;
    dictionary["pages"] = arrayOfDictionaryRepresentionsForArray(pages_);
    dictionary["strings"] = arrayOfDictionaryRepresentionsForArray(strings_);
    dictionary["sounds"] = arrayOfDictionaryRepresentionsForArray(sounds_);
    dictionary["buttons"] = arrayOfDictionaryRepresentionsForArray(buttons_);
    return dictionary;
}

std::shared_ptr<VLDisplayConfiguration> VLDisplayConfiguration::copy() const {
    return instanceFromDictionary(dictionaryRepresentation());
}

void VLDisplayConfiguration::setValueForKey(const VLJson& value, const std::string& key) {
    if (key == "pages") {
        if (!value.is_array()) {
            errors_.push_back(errorForInvalidObjectKind("Array", key));
            return;
        }
        PageList pages;
        for (const auto& entry : value) {
            if (entry.is_object())
                pages.push_back(VLDisplayPage::instanceFromDictionary(entry));
        }
        pages_ = std::move(pages);
    } else if (key == "buttons") {
        if (value.is_object()) {
            for (const auto& [gesture, action] : value.items()) {
                if (!action.is_string()) {
                    errors_.push_back(errorForInvalidObjectKind("String", gesture));
                    continue;
                }
                checkButtonNames(action.get<std::string>(), gesture);
                setFunction(action.get<std::string>(), gesture);
            }
        } else if (value.is_array()) {
            for (const auto& entry : value) {
                if (!entry.is_object())
                    continue;
                // Only gesture and action count; a later entry for a gesture replaces the earlier.
                auto button = VLDisplayButton::instanceFromDictionary(entry);
                checkButtonNames(button->action(), button->key());
                setFunction(button->action(), button->key());
            }
        } else {
            errors_.push_back(errorForInvalidObjectKind("Dictionary", key));
        }
    } else if (key == "sounds" || key == "strings") {
        if (!value.is_array()) {
            errors_.push_back(errorForInvalidObjectKind("Array", key));
            return;
        }
        for (const auto& entry : value) {
            if (!entry.is_object())
                continue;
            if (key == "sounds") {
                auto sound = VLDisplaySound::instanceFromDictionary(entry);
                for (const auto& word : sound->unknownToneNames())
                    errors_.push_back(errorForInvalidValue(
                        VLJson(word), "sounds." + sound->key().value_or("(null)")));
                sounds_.push_back(std::move(sound));
            } else {
                strings_.push_back(VLDisplayGlobalString::instanceFromDictionary(entry));
            }
        }
    } else if (key == "type") {
        if (!value.is_string()) {
            errors_.push_back(errorForInvalidObjectKind("String", key));
            return;
        }
        type_ = int32_t(
            VLDisplayEnumLookupEngine::integerValueForCaseInsensitiveDisplayConfigurationType(
                value.get<std::string>()));
        if (!VLDisplayEnumLookupEngine::hasCaseInsensitiveNameInDisplayConfigurationType(
                value.get<std::string>()))
            errors_.push_back(errorForInvalidValue(value, key));
    } else if (key == "configurationID" || key == "comment" || key == "passwordHash") {
        if (!value.is_string()) {
            errors_.push_back(errorForInvalidObjectKind("String", key));
            return;
        }
        auto& field = key == "configurationID" ? configurationID_
                      : key == "comment"       ? comment_
                                               : passwordHash_;
        field = value.get<std::string>();
    } else {
        setValueForUndefinedKey(value, key);
    }
}

void VLDisplayConfiguration::setValueForUndefinedKey(const VLJson& value, const std::string& key) {
    if (key == "id") {
        if (value.is_string()) {
            configurationID_ = value.get<std::string>();
        } else {
            errors_.push_back(errorForInvalidObjectKind("String", key));
        }
    } else if (key != "version") {
        errors_.push_back(errorForSetValueForUndefinedKey(value, key));
    }
}

void VLDisplayConfiguration::addPage(const std::shared_ptr<VLDisplayPage>& page) {
    if (page)
        pages_.push_back(page);
}

void VLDisplayConfiguration::insertPage(const std::shared_ptr<VLDisplayPage>& page, size_t index) {
    if (page)
        pages_.insert(pages_.begin() + std::min(index, pages_.size()), page);
}

void VLDisplayConfiguration::removePage(const std::shared_ptr<VLDisplayPage>& page) {
    pages_.erase(std::remove(pages_.begin(), pages_.end(), page), pages_.end());
}

void VLDisplayConfiguration::removePageAtIndex(size_t index) {
    if (index < pages_.size())
        pages_.erase(pages_.begin() + index);
}

void VLDisplayConfiguration::removeAllPages() {
    pages_.clear();
}

std::shared_ptr<VLDisplayPage> VLDisplayConfiguration::pageForKey(const std::string& key) const {
    for (const auto& page : pages_) {
        if (page->key() == key)
            return page;
    }
    return nullptr;
}

std::shared_ptr<VLDisplayPage> VLDisplayConfiguration::pageForBinaryKey(uint8_t key) const {
    for (const auto& page : pages_) {
        if (page->binaryKey() == key)
            return page;
    }
    return nullptr;
}

std::shared_ptr<VLDisplayGlobalString> VLDisplayConfiguration::globalStringForKey(
    const std::string& key) const {
    for (const auto& string : strings_) {
        if (string->key() == key)
            return string;
    }
    return nullptr;
}

bool VLDisplayConfiguration::namesSound(const std::string& soundKey) const {
    if (VLDisplaySystemKeys::integerValueForCaseInsensitiveDisplaySystemSoundKey(soundKey) != 0)
        return true;
    return std::any_of(sounds_.begin(), sounds_.end(),
                       [&soundKey](const auto& sound) { return sound->key() == soundKey; });
}

VLDisplayConfiguration::ElementList VLDisplayConfiguration::allElements() const {
    ElementList elements;
    for (const auto& page : pages_) {
        auto flattened = page->allElements();
        elements.insert(elements.end(), flattened.begin(), flattened.end());
    }
    return elements;
}

VLDisplayConfiguration::ElementList VLDisplayConfiguration::elementsForKey(
    const std::string& key) const {
    ElementList found;
    for (const auto& element : allElements()) {
        std::optional<std::string> address = element->key();
        if (auto group = element->group()) {
            address = vldisplay::describeText(group->key()) + "." +
                      vldisplay::describeText(element->key());
        }
        if (address == key)
            found.push_back(element);
    }
    return found;
}

std::vector<std::shared_ptr<VLDisplayElementGroup>> VLDisplayConfiguration::groupsForKey(
    const std::string& key) const {
    std::vector<std::shared_ptr<VLDisplayElementGroup>> found;
    for (const auto& page : pages_) {
        for (const auto& element : page->elements()) {
            auto group = std::dynamic_pointer_cast<VLDisplayElementGroup>(element);
            if (group && group->key() == key)
                found.push_back(group);
        }
    }
    return found;
}

std::map<std::string, std::string>
VLDisplayConfiguration::dictionaryValueAndKeysSwappedFromDictionary(const VLJson& dictionary) {
    std::map<std::string, std::string> swapped;
    if (!dictionary.is_object())
        return swapped;
    for (const auto& [key, value] : dictionary.items()) {
        swapped[vldisplay::describeJsonValue(value)] = key;
    }
    return swapped;
}

std::optional<std::string> VLDisplayConfiguration::functionForButtonGestureNamed(
    const std::string& gesture) const {
    for (const auto& button : buttons_) {
        if (button->key() == gesture)
            return button->action();
    }
    return std::nullopt;
}

void VLDisplayConfiguration::setFunction(const std::optional<std::string>& action,
                                         const std::optional<std::string>& gesture) {
    if (gesture) {
        for (const auto& button : buttons_) {
            if (button->key() == gesture) {
                button->setAction(action);
                return;
            }
        }
    }
    VLJson dictionary = VLJson::object();
    if (gesture)
        dictionary["key"] = *gesture;
    if (action)
        dictionary["action"] = *action;
    buttons_.push_back(VLDisplayButton::instanceFromDictionary(dictionary));
}

int64_t VLDisplayConfiguration::buttonFunctionForButtonGesture(int64_t gesture) {
    int64_t function = 0;
    if (auto name = VLDisplayEnumLookupEngine::stringValueForDisplayButtonGesture(gesture)) {
        if (auto action = functionForButtonGestureNamed(*name)) {
            function =
                VLDisplayEnumLookupEngine::integerValueForCaseInsensitiveDisplayButtonFunction(
                    *action);
            if (function == 0) {
                function = VLDisplayEnumLookupEngine::
                    integerValueForCaseInsensitiveDisplayLegacyButtonFunction(*action);
            }
        }
    }
    if (function == 2)
        hasHardwareNextPageButton_ = true;
    if (function == 1)
        hasHardwarePreviousPageButton_ = true;
    return function;
}

VLDisplayError VLDisplayConfiguration::errorForSetValueForUndefinedKey(
    const VLJson& value, const std::string& key) const {
    return vldisplay::makeError(VLDisplayErrorUnknownConfigurationKey,
                                "Unknown key ('" + key + "') in display configuration",
                                VLJson{{"value", value}, {"key", key}});
}

VLDisplayError VLDisplayConfiguration::errorForInvalidValue(const VLJson& value,
                                                            const std::string& key) const {
    return vldisplay::makeError(VLDisplayErrorInvalidElementValue,
                                "Invalid value (" + vldisplay::describeJsonValue(value) +
                                    ") for key ('" + key + "') in display configuration",
                                VLJson{{"value", value}, {"key", key}});
}

void VLDisplayConfiguration::checkButtonNames(const std::optional<std::string>& action,
                                              const std::optional<std::string>& gesture) {
    // Gestures are compared exactly, as the image's button functions look them up.
    auto gestures = VLDisplayEnumLookupEngine::lookupForDisplayButtonGesture();
    if (gesture && !(gestures && gestures->count(*gesture)))
        errors_.push_back(errorForInvalidValue(VLJson(*gesture), "buttons"));
    if (action &&
        !VLDisplayEnumLookupEngine::hasCaseInsensitiveNameInDisplayButtonFunction(*action) &&
        !VLDisplayEnumLookupEngine::hasCaseInsensitiveNameInDisplayLegacyButtonFunction(*action))
        errors_.push_back(
            errorForInvalidValue(VLJson(*action), "buttons." + gesture.value_or("(null)")));
}

VLDisplayError VLDisplayConfiguration::errorForInvalidObjectKind(const std::string& kind,
                                                                 const std::string& key) const {
    return vldisplay::makeError(VLDisplayErrorInvalidObjectKind,
                                "Invalid Object Kind. '" + key + "' must be an " + kind);
}

const std::map<std::string, int64_t>& VLDisplayConfiguration::binaryKeyLookup() {
    static const std::map<std::string, int64_t> lookup{{"systemStringIOSDeviceName", 241},
                                                       {"systemStringApplicationName", 242}};
    return lookup;
}

int64_t VLDisplayConfiguration::binaryKeyForSystemElementKey(const std::string& key) {
    auto it = binaryKeyLookup().find(key);
    return it == binaryKeyLookup().end() ? 0 : it->second;
}
