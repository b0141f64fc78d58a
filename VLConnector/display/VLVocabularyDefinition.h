#pragma once
// Defines the operations of a vocabulary declared with VL_DECLARE_VOCABULARY. `build` is an
// expression giving the base table; it runs once per process, at the first call of any of them.

#include <mutex>

#define VL_DEFINE_VOCABULARY(Class, Name, build)                                        \
    void Class::ensure##Name##Registered() {                                            \
        static std::once_flag once;                                                     \
        std::call_once(once, [] {                                                       \
            setLookup(std::make_shared<const VLEnumLookupEngine::Table>(build), #Name); \
        });                                                                             \
    }                                                                                   \
    VLEnumLookupEngine::TablePtr Class::lookupFor##Name() {                             \
        ensure##Name##Registered();                                                     \
        return lookupForKey(#Name);                                                     \
    }                                                                                   \
    VLEnumLookupEngine::InvertedTablePtr Class::invertedLookupFor##Name() {             \
        ensure##Name##Registered();                                                     \
        return invertedLookupForKey(#Name);                                             \
    }                                                                                   \
    VLEnumLookupEngine::TablePtr Class::lowerCaseLookupForKey##Name() {                 \
        ensure##Name##Registered();                                                     \
        return lowerCaseLookupForKey(#Name);                                            \
    }                                                                                   \
    int64_t Class::integerValueFor##Name(const std::string& name) {                     \
        ensure##Name##Registered();                                                     \
        return integerValue(#Name, name);                                               \
    }                                                                                   \
    int64_t Class::integerValueForCaseInsensitive##Name(const std::string& name) {      \
        ensure##Name##Registered();                                                     \
        return integerValueCaseInsensitive(#Name, name);                                \
    }                                                                                   \
    std::optional<std::string> Class::stringValueFor##Name(int64_t value) {             \
        ensure##Name##Registered();                                                     \
        return stringValue(#Name, value);                                               \
    }                                                                                   \
    bool Class::hasCaseInsensitiveNameIn##Name(const std::string& name) {               \
        ensure##Name##Registered();                                                     \
        return hasNameCaseInsensitive(#Name, name);                                     \
    }
