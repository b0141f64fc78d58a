#include "VLConnector/display/VLEnumLookupEngine.h"

#include <cmath>

#include "VLConnector/display/VLDisplayJson.h"

VLEnumLookupEngine& VLEnumLookupEngine::sharedEngine() {
    static VLEnumLookupEngine* engine = new VLEnumLookupEngine();  // lives for the process
    return *engine;
}

void VLEnumLookupEngine::setLookup(TablePtr table, const std::string& key) {
    auto& engine = sharedEngine();
    std::lock_guard<std::mutex> lock(engine.mutex_);
    engine.lookups_[key] = std::move(table);
}

void VLEnumLookupEngine::setInvertedLookup(InvertedTablePtr table, const std::string& key) {
    auto& engine = sharedEngine();
    std::lock_guard<std::mutex> lock(engine.mutex_);
    engine.invertedLookups_[key] = std::move(table);
}

void VLEnumLookupEngine::setLowerCaseLookup(TablePtr table, const std::string& key) {
    auto& engine = sharedEngine();
    std::lock_guard<std::mutex> lock(engine.mutex_);
    engine.lowerCaseLookups_[key] = std::move(table);
}

VLEnumLookupEngine::TablePtr VLEnumLookupEngine::lookupForKey(const std::string& key) {
    auto& engine = sharedEngine();
    std::lock_guard<std::mutex> lock(engine.mutex_);
    auto it = engine.lookups_.find(key);
    return it == engine.lookups_.end() ? nullptr : it->second;
}

VLEnumLookupEngine::InvertedTablePtr VLEnumLookupEngine::invertedLookupForKey(
    const std::string& key) {
    auto& engine = sharedEngine();
    std::lock_guard<std::mutex> lock(engine.mutex_);
    if (auto it = engine.invertedLookups_.find(key); it != engine.invertedLookups_.end()) {
        return it->second;
    }
    auto base = engine.lookups_.find(key);
    if (base == engine.lookups_.end() || !base->second)
        return nullptr;
    auto inverted = std::make_shared<InvertedTable>();
    // Where names share a number the first name in name order stays.
    for (const auto& [name, number] : *base->second)
        inverted->emplace(number, name);
    engine.invertedLookups_[key] = inverted;
    return inverted;
}

VLEnumLookupEngine::TablePtr VLEnumLookupEngine::lowerCaseLookupForKey(const std::string& key) {
    auto& engine = sharedEngine();
    std::lock_guard<std::mutex> lock(engine.mutex_);
    if (auto it = engine.lowerCaseLookups_.find(key); it != engine.lowerCaseLookups_.end()) {
        return it->second;
    }
    auto base = engine.lookups_.find(key);
    if (base == engine.lookups_.end() || !base->second)
        return nullptr;
    auto lower = std::make_shared<Table>();
    for (const auto& [name, number] : *base->second)
        (*lower)[vldisplay::lowercased(name)] = number;
    engine.lowerCaseLookups_[key] = lower;
    return lower;
}

void VLEnumLookupEngine::clearLookups() {
    auto& engine = sharedEngine();
    std::lock_guard<std::mutex> lock(engine.mutex_);
    engine.lookups_.clear();
    engine.lowerCaseLookups_.clear();
    engine.invertedLookups_.clear();
}

void VLEnumLookupEngine::clearLookupForKey(const std::string& key) {
    auto& engine = sharedEngine();
    std::lock_guard<std::mutex> lock(engine.mutex_);
    engine.lookups_.erase(key);
    engine.lowerCaseLookups_.erase(key);
    engine.invertedLookups_.erase(key);
}

std::map<std::string, VLEnumLookupEngine::TablePtr> VLEnumLookupEngine::lookups() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lookups_;
}

std::map<std::string, VLEnumLookupEngine::TablePtr> VLEnumLookupEngine::lowerCaseLookups() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lowerCaseLookups_;
}

std::map<std::string, VLEnumLookupEngine::InvertedTablePtr> VLEnumLookupEngine::invertedLookups()
    const {
    std::lock_guard<std::mutex> lock(mutex_);
    return invertedLookups_;
}

namespace {
int64_t integerPart(double number) {
    // Every registered number is small; the check only keeps the conversion defined.
    if (!std::isfinite(number) || std::fabs(number) > 9.0e18)
        return 0;
    return int64_t(std::trunc(number));
}
}  // namespace

int64_t VLEnumLookupEngine::integerValue(const std::string& vocabulary, const std::string& name) {
    auto table = lookupForKey(vocabulary);
    if (!table)
        return 0;
    auto it = table->find(name);
    return it == table->end() ? 0 : integerPart(it->second);
}

int64_t VLEnumLookupEngine::integerValueCaseInsensitive(const std::string& vocabulary,
                                                        const std::string& name) {
    auto table = lowerCaseLookupForKey(vocabulary);
    if (!table)
        return 0;
    auto it = table->find(vldisplay::lowercased(name));
    return it == table->end() ? 0 : integerPart(it->second);
}

bool VLEnumLookupEngine::hasNameCaseInsensitive(const std::string& vocabulary,
                                                const std::string& name) {
    auto table = lowerCaseLookupForKey(vocabulary);
    return table && table->count(vldisplay::lowercased(name)) != 0;
}

std::optional<std::string> VLEnumLookupEngine::stringValue(const std::string& vocabulary,
                                                           int64_t value) {
    auto table = invertedLookupForKey(vocabulary);
    if (!table)
        return std::nullopt;
    auto it = table->find(double(value));
    if (it == table->end())
        return std::nullopt;
    return it->second;
}
