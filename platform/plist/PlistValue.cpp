#include "platform/plist/PlistValue.h"

// g++ 12 reports a std::variant held in a std::optional as maybe-uninitialized when optimising;
// it is a known false positive of that compiler.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <plist/plist.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace platform {

namespace {

struct PlistDeleter {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Containers deeper than this are refused: a file never decides how deep we recurse.
constexpr int kMaxDepth = 128;

std::optional<PlistValue> fromNode(plist_t node, int depth) {
    if (depth > kMaxDepth)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return PlistValue(b != 0);
        }
        case PLIST_UINT: {
            uint64_t v = 0;
            plist_get_uint_val(node, &v);
            return PlistValue(static_cast<int64_t>(v));
        }
        case PLIST_REAL: {
            double v = 0;
            plist_get_real_val(node, &v);
            return PlistValue(v);
        }
        case PLIST_STRING: {
            // By pointer and length: a string of a binary file may hold zero bytes, which the
            // copying getter refuses with an assertion.
            uint64_t length = 0;
            const char* s = plist_get_string_ptr(node, &length);
            return PlistValue(s ? std::string(s, length) : std::string());
        }
        case PLIST_DATA: {
            char* bytes = nullptr;
            uint64_t length = 0;
            plist_get_data_val(node, &bytes, &length);
            PlistValue::Data out(bytes, bytes + length);
            free(bytes);
            return PlistValue(std::move(out));
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            return PlistValue(PlistValue::Date{sec + usec / 1e6});
        }
        case PLIST_ARRAY: {
            PlistValue::Array out;
            uint32_t n = plist_array_get_size(node);
            out.reserve(n);
            for (uint32_t i = 0; i < n; ++i) {
                auto item = fromNode(plist_array_get_item(node, i), depth + 1);
                if (!item)
                    return std::nullopt;
                out.push_back(std::move(*item));
            }
            return PlistValue(std::move(out));
        }
        case PLIST_DICT: {
            PlistValue::Dict out;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, it, &key, &item);
                if (!item) {
                    free(key);
                    break;
                }
                auto value = fromNode(item, depth + 1);
                std::string k = key ? key : "";
                free(key);
                if (!value) {
                    free(it);
                    return std::nullopt;
                }
                out.emplace(std::move(k), std::move(*value));
            }
            free(it);
            return PlistValue(std::move(out));
        }
        default:
            return PlistValue();
    }
}

}  // namespace

// libplist nodes are built by a small recursive writer.
static plist_t toNode(const PlistValue& v) {
    if (v.isBool())
        return plist_new_bool(v.asBool());
    if (v.isInteger())
        return plist_new_uint(static_cast<uint64_t>(v.asInteger()));
    if (v.isReal())
        return plist_new_real(v.asReal());
    if (v.isString())
        return plist_new_string(v.asString().c_str());
    if (const auto* d = v.data()) {
        return plist_new_data(reinterpret_cast<const char*>(d->data()), d->size());
    }
    if (const auto* d = v.date()) {
        double whole = std::floor(d->secondsSinceReference);
        return plist_new_date(static_cast<int32_t>(whole),
                              static_cast<int32_t>((d->secondsSinceReference - whole) * 1e6));
    }
    if (const auto* a = v.array()) {
        plist_t node = plist_new_array();
        for (const auto& item : *a)
            plist_array_append_item(node, toNode(item));
        return node;
    }
    if (const auto* d = v.dict()) {
        plist_t node = plist_new_dict();
        for (const auto& [key, item] : *d)
            plist_dict_set_item(node, key.c_str(), toNode(item));
        return node;
    }
    return plist_new_string("");
}

bool PlistValue::asBool(bool fallback) const {
    if (auto* b = std::get_if<bool>(&value_))
        return *b;
    if (auto* i = std::get_if<int64_t>(&value_))
        return *i != 0;
    if (auto* d = std::get_if<double>(&value_))
        return *d != 0;
    return fallback;
}

int64_t PlistValue::asInteger(int64_t fallback) const {
    if (auto* i = std::get_if<int64_t>(&value_))
        return *i;
    if (auto* d = std::get_if<double>(&value_)) {
        if (!std::isfinite(*d) || std::fabs(*d) > 9.2e18)
            return fallback;
        return static_cast<int64_t>(*d);
    }
    if (auto* b = std::get_if<bool>(&value_))
        return *b ? 1 : 0;
    return fallback;
}

double PlistValue::asReal(double fallback) const {
    if (auto* d = std::get_if<double>(&value_))
        return *d;
    if (auto* i = std::get_if<int64_t>(&value_))
        return static_cast<double>(*i);
    if (auto* b = std::get_if<bool>(&value_))
        return *b ? 1.0 : 0.0;
    return fallback;
}

std::string PlistValue::asString(std::string fallback) const {
    if (auto* s = std::get_if<std::string>(&value_))
        return *s;
    return fallback;
}

const PlistValue& PlistValue::operator[](std::string_view key) const {
    static const PlistValue null;
    if (const auto* d = dict()) {
        auto it = d->find(std::string(key));
        if (it != d->end())
            return it->second;
    }
    return null;
}

bool PlistValue::contains(std::string_view key) const {
    const auto* d = dict();
    return d && d->count(std::string(key));
}

std::optional<PlistValue> PlistValue::parse(const std::vector<uint8_t>& bytes, std::string* error) {
    if (bytes.empty() || bytes.size() > UINT32_MAX) {
        if (error)
            *error = "not a property list";
        return std::nullopt;
    }
    plist_t root = nullptr;
    const auto* text = reinterpret_cast<const char*>(bytes.data());
    const auto size = static_cast<uint32_t>(bytes.size());
    plist_from_memory(text, size, &root);
    if (root && plist_is_binary(text, size)) {
        // libplist asserts when it is asked for a key or string of a binary list that holds a
        // zero byte; its XML writer keeps such a text up to that byte. So a binary list is read
        // through its XML form, whose texts hold no zero byte.
        char* xml = nullptr;
        uint32_t length = 0;
        plist_to_xml(root, &xml, &length);
        plist_free(root);
        root = nullptr;
        if (xml)
            plist_from_xml(xml, length, &root);
        plist_to_xml_free(xml);
    }
    PlistPtr owner(root);
    if (!root) {
        if (error)
            *error = "not a property list";
        return std::nullopt;
    }
    auto value = fromNode(root, 0);
    if (!value && error)
        *error = "property list nested too deeply";
    return value;
}

std::optional<PlistValue> PlistValue::readFile(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error)
            *error = "cannot open " + path;
        return std::nullopt;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    return parse(bytes, error);
}

std::string PlistValue::toXml() const {
    PlistPtr node(toNode(*this));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node.get(), &xml, &length);
    std::string out(xml ? xml : "", length);
    free(xml);
    return out;
}

std::vector<uint8_t> PlistValue::toBinary() const {
    PlistPtr node(toNode(*this));
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(node.get(), &bin, &length);
    std::vector<uint8_t> out(bin, bin + length);
    free(bin);
    return out;
}

bool PlistValue::writeFile(const std::string& path, bool binary) const {
    std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        if (binary) {
            auto bytes = toBinary();
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        } else {
            out << toXml();
        }
        if (!out.flush()) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace platform
