#pragma once
// A property-list value (the settings files, user defaults and keyed dictionaries of the
// system), read and written through libplist in XML or binary form.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

class PlistValue {
  public:
    using Array = std::vector<PlistValue>;
    using Dict = std::map<std::string, PlistValue>;
    using Data = std::vector<uint8_t>;
    // A date as seconds since 2001-01-01 00:00:00 UTC (XML keeps whole seconds only).
    struct Date {
        double secondsSinceReference = 0;
        bool operator==(const Date&) const = default;
    };

    PlistValue() = default;
    PlistValue(bool v) : value_(v) {}
    PlistValue(int v) : value_(int64_t{v}) {}
    PlistValue(int64_t v) : value_(v) {}
    PlistValue(uint32_t v) : value_(int64_t{v}) {}
    PlistValue(double v) : value_(v) {}
    PlistValue(const char* v) : value_(std::string(v)) {}
    PlistValue(std::string v) : value_(std::move(v)) {}
    PlistValue(Data v) : value_(std::move(v)) {}
    PlistValue(Date v) : value_(v) {}
    PlistValue(Array v) : value_(std::move(v)) {}
    PlistValue(Dict v) : value_(std::move(v)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(value_); }
    bool isBool() const { return std::holds_alternative<bool>(value_); }
    bool isInteger() const { return std::holds_alternative<int64_t>(value_); }
    bool isReal() const { return std::holds_alternative<double>(value_); }
    bool isNumber() const { return isInteger() || isReal() || isBool(); }
    bool isString() const { return std::holds_alternative<std::string>(value_); }
    bool isData() const { return std::holds_alternative<Data>(value_); }
    bool isDate() const { return std::holds_alternative<Date>(value_); }
    bool isArray() const { return std::holds_alternative<Array>(value_); }
    bool isDict() const { return std::holds_alternative<Dict>(value_); }

    // Lenient reads in the manner of the platform's number objects: numbers convert between
    // each other; anything else gives the fallback.
    bool asBool(bool fallback = false) const;
    int64_t asInteger(int64_t fallback = 0) const;
    double asReal(double fallback = 0) const;
    std::string asString(std::string fallback = {}) const;

    const Data* data() const { return std::get_if<Data>(&value_); }
    const Date* date() const { return std::get_if<Date>(&value_); }
    const Array* array() const { return std::get_if<Array>(&value_); }
    Array* array() { return std::get_if<Array>(&value_); }
    const Dict* dict() const { return std::get_if<Dict>(&value_); }
    Dict* dict() { return std::get_if<Dict>(&value_); }

    // Dictionary lookup; a null value when this is not a dictionary or the key is absent.
    const PlistValue& operator[](std::string_view key) const;
    bool contains(std::string_view key) const;

    bool operator==(const PlistValue&) const = default;

    // Parsing accepts XML and binary property lists; nullopt (with `error` set) when the bytes
    // are not one.
    static std::optional<PlistValue> parse(const std::vector<uint8_t>& bytes,
                                           std::string* error = nullptr);
    static std::optional<PlistValue> readFile(const std::string& path,
                                              std::string* error = nullptr);
    std::string toXml() const;
    std::vector<uint8_t> toBinary() const;
    // Writes atomically (temporary file, then rename); false on failure.
    bool writeFile(const std::string& path, bool binary = false) const;

  private:
    std::variant<std::monostate, bool, int64_t, double, std::string, Data, Date, Array, Dict>
        value_;
};

}  // namespace platform
