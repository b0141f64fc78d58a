#include "VLConnector/display/VLDisplaySound.h"

#include <cctype>

#include "VLConnector/core/VLAppendByte.h"
#include "VLConnector/display/VLDisplayElement.h"
#include "VLConnector/display/VLDisplayEnumLookupEngine.h"
#include "VLConnector/display/VLDisplayPrettyDescription.h"

std::shared_ptr<VLDisplaySound> VLDisplaySound::instanceFromDictionary(const VLJson& dictionary) {
    auto sound = std::make_shared<VLDisplaySound>();
    if (dictionary.is_object()) {
        for (const auto& [key, value] : dictionary.items())
            sound->setValueForKey(value, key);
    }
    return sound;
}

void VLDisplaySound::setValueForKey(const VLJson& value, const std::string& key) {
    // A value of a kind the field cannot hold is kept with the unknown keys, so nothing is lost.
    if ((key == "key" || key == "value") && value.is_string()) {
        (key == "key" ? key_ : value_) = value.get<std::string>();
    } else {
        setValueForUndefinedKey(value, key);
    }
}

VLJson VLDisplaySound::dictionaryRepresentation() const {
    VLJson dictionary = VLJson::object();
    if (key_)
        dictionary["key"] = *key_;
    if (value_)
        dictionary["value"] = *value_;
    appendUndefinedKeys(dictionary);
    return dictionary;
}

int64_t VLDisplaySound::toneForText(const std::string& text) {
    int64_t tone = VLDisplayEnumLookupEngine::integerValueForCaseInsensitiveDisplaySoundNote(text);
    return tone != 0 ? tone : vldisplay::integerValueOfText(text);
}

std::vector<VLDisplayTone> VLDisplaySound::tones() const {
    if (!value_)
        return {};
    if (value_->find(',') == std::string::npos)
        return tonesOld().value_or(std::vector<VLDisplayTone>{});
    std::string text = vldisplay::replacingAll(*value_, "/s", "0");
    std::vector<VLDisplayTone> result;
    for (const auto& piece : vldisplay::splitText(vldisplay::trimmedWhitespace(text), ",")) {
        auto parts = vldisplay::splitText(vldisplay::trimmedWhitespace(piece), " ");
        int64_t duration = parts.size() == 2 ? vldisplay::integerValueOfText(parts[1]) : 100;
        result.emplace_back(toneForText(parts[0]), duration);
    }
    return result;
}

std::vector<std::string> VLDisplaySound::unknownToneNames() const {
    std::vector<std::string> words;
    if (!value_)
        return words;
    std::string text = vldisplay::replacingAll(*value_, "/s", "0");
    if (text.find(',') != std::string::npos) {
        for (const auto& piece : vldisplay::splitText(vldisplay::trimmedWhitespace(text), ","))
            words.push_back(vldisplay::splitText(vldisplay::trimmedWhitespace(piece), " ")[0]);
    } else {
        auto parts = vldisplay::splitText(text, " ");
        for (size_t i = 0; i + 1 < parts.size(); i += 2)
            words.push_back(parts[i]);
    }
    auto isNumber = [](const std::string& word) {
        size_t at = word.find_first_not_of("+-");
        return at <= 1 && at < word.size() && std::isdigit(static_cast<unsigned char>(word[at]));
    };
    std::erase_if(words, [&isNumber](const std::string& word) {
        // An empty piece (after a trailing comma) is a pause as written.
        return word.empty() || isNumber(word) ||
               VLDisplayEnumLookupEngine::hasCaseInsensitiveNameInDisplaySoundNote(word);
    });
    return words;
}

std::optional<std::vector<VLDisplayTone>> VLDisplaySound::tonesOld() const {
    if (!value_)
        return std::nullopt;
    auto parts = vldisplay::splitText(vldisplay::replacingAll(*value_, "/s", "0"), " ");
    if (parts.size() % 2 != 0)
        return std::nullopt;
    std::vector<VLDisplayTone> result;
    for (size_t i = 0; i < parts.size(); i += 2) {
        result.emplace_back(toneForText(parts[i]), vldisplay::integerValueOfText(parts[i + 1]));
    }
    return result;
}

std::vector<uint8_t> VLDisplaySound::binaryRepresentationForVersion(int64_t version) const {
    auto list = tones();
    std::vector<uint8_t> data;
    appendByte(data, VLDisplayRecordSound);
    // Counts and lengths are 16 bits; the configuration refuses longer sounds before it encodes
    // them. Tones and durations are sent as their low 16 bits.
    appendUInt16(data, uint16_t((4 + 4 * list.size()) & 0xFFFF));
    appendBytes(data, uint8_t(source() & 0xFF), binaryKey());
    appendUInt16(data, uint16_t(list.size() & 0xFFFF));
    for (const auto& [tone, duration] : list) {
        appendUInt16(data, uint16_t(uint64_t(tone) & 0xFFFF));
        appendUInt16(data, uint16_t(uint64_t(duration) & 0xFFFF));
    }
    return data;
}

namespace {
std::string describeTone(vldisplay::RecordReader& reader) {
    std::string text = vldisplay::format("(%d Hz ", int(reader.uint16()));
    return text + vldisplay::format("for %dms) ", int(reader.uint16()));
}
}  // namespace

std::string VLDisplaySound::prettyBinaryDescriptionForVersion(int64_t version) const {
    auto record = binaryRepresentationForVersion(version);
    vldisplay::RecordReader reader(record);
    std::string text = vldisplay::describeRecordHeader(reader);
    uint16_t count = reader.uint16();
    text += vldisplay::format("count=%d ", int(count));
    for (uint16_t i = 0; i < count; ++i)
        text += describeTone(reader);
    return text;
}

std::string VLDisplaySound::prettyBinaryDescriptionForVersionOld(int64_t version) const {
    auto record = binaryRepresentationForVersion(version);
    vldisplay::RecordReader reader(record);
    std::string text = vldisplay::describeRecordHeader(reader);
    text += vldisplay::format("count=%d ", int(reader.uint16()));
    while (reader.offset() + 4 <= reader.size())
        text += describeTone(reader);
    return text;
}
