#pragma once
// Process-wide registry of named vocabularies: each is a table from name to number, with a table
// from number to name and one from lower-case name to number derived on first use.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class VLEnumLookupEngine {
  public:
    // Numbers are doubles so that the tone notes can hold their fractional frequencies.
    using Table = std::map<std::string, double>;
    using InvertedTable = std::map<double, std::string>;
    using TablePtr = std::shared_ptr<const Table>;
    using InvertedTablePtr = std::shared_ptr<const InvertedTable>;

    static VLEnumLookupEngine& sharedEngine();

    static void setLookup(TablePtr table, const std::string& key);
    static void setInvertedLookup(InvertedTablePtr table, const std::string& key);
    static void setLowerCaseLookup(TablePtr table, const std::string& key);
    static TablePtr lookupForKey(const std::string& key);
    // The stored derived table, built from the base table and stored on first use; nullptr when
    // the vocabulary has no base table.
    static InvertedTablePtr invertedLookupForKey(const std::string& key);
    static TablePtr lowerCaseLookupForKey(const std::string& key);
    static void clearLookups();
    static void clearLookupForKey(const std::string& key);

    // Snapshots of the three dictionaries.
    std::map<std::string, TablePtr> lookups() const;
    std::map<std::string, TablePtr> lowerCaseLookups() const;
    std::map<std::string, InvertedTablePtr> invertedLookups() const;

  protected:
    VLEnumLookupEngine() = default;

    // The shared lookups of every vocabulary, after `ensureRegistered` has run once.
    static int64_t integerValue(const std::string& vocabulary, const std::string& name);
    static int64_t integerValueCaseInsensitive(const std::string& vocabulary,
                                               const std::string& name);
    static std::optional<std::string> stringValue(const std::string& vocabulary, int64_t value);
    // Whether the vocabulary holds the name, compared without regard to case: its lookups give
    // 0 for a name they do not hold, as for a name whose number is 0.
    static bool hasNameCaseInsensitive(const std::string& vocabulary, const std::string& name);

  private:
    // Guards the three dictionaries: derived tables are written into them on first use, which
    // may happen on any thread.
    mutable std::mutex mutex_;
    std::map<std::string, TablePtr> lookups_;
    std::map<std::string, TablePtr> lowerCaseLookups_;
    std::map<std::string, InvertedTablePtr> invertedLookups_;
};

// Declares the operations of one vocabulary inside a class derived from VLEnumLookupEngine.
#define VL_DECLARE_VOCABULARY(Name)                                               \
    static VLEnumLookupEngine::TablePtr lookupFor##Name();                        \
    static VLEnumLookupEngine::InvertedTablePtr invertedLookupFor##Name();        \
    static VLEnumLookupEngine::TablePtr lowerCaseLookupForKey##Name();            \
    static int64_t integerValueFor##Name(const std::string& name);                \
    static int64_t integerValueForCaseInsensitive##Name(const std::string& name); \
    static std::optional<std::string> stringValueFor##Name(int64_t value);        \
    static bool hasCaseInsensitiveNameIn##Name(const std::string& name);          \
    static void ensure##Name##Registered();
