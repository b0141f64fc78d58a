#pragma once
// Ordered list of stick records (or of pointers to records) that owns a copy of every element.

#include <cstdint>
#include <functional>
#include <vector>

template <typename T>
class USBDeviceList {
  public:
    USBDeviceList() = default;
    virtual ~USBDeviceList() = default;

    void Add(const T& element) { items_.push_back(element); }
    template <typename U>
    void Add(const USBDeviceList<U>& other) {
        for (uint32_t i = 0; i < other.GetSize(); ++i)
            items_.push_back(other[i]);
    }
    // Copies of the elements the predicate accepts; no predicate gives an empty list.
    USBDeviceList GetSubList(const std::function<bool(const T&)>& predicate) const {
        USBDeviceList out;
        if (!predicate)
            return out;
        for (const T& item : items_) {
            if (predicate(item))
                out.Add(item);
        }
        return out;
    }
    // An index not below the length throws the integer 0.
    const T& operator[](uint32_t index) const {
        if (index >= items_.size())
            throw 0;
        return items_[index];
    }
    T* GetAddress(uint32_t index) {
        if (index >= items_.size())
            throw 0;
        return &items_[index];
    }
    uint32_t GetSize() const { return static_cast<uint32_t>(items_.size()); }
    void Clear() { items_.clear(); }

  private:
    std::vector<T> items_;
};
