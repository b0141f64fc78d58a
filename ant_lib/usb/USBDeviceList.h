#pragma once
// Ordered list of stick records (or of pointers to records) that owns a copy of every element.
// A list of pointers into an enumeration keeps that enumeration alive: its pointers stay valid
// as long as the list (or a list made from it) exists, whatever other threads enumerate.

#include <cstdint>
#include <functional>
#include <memory>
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
        KeepAlive(other.Owners());
    }
    // Keeps what the elements point to alive with the list.
    void KeepAlive(std::shared_ptr<const void> owner) { owners_.push_back(std::move(owner)); }
    void KeepAlive(const std::vector<std::shared_ptr<const void>>& owners) {
        owners_.insert(owners_.end(), owners.begin(), owners.end());
    }
    const std::vector<std::shared_ptr<const void>>& Owners() const { return owners_; }
    // Copies of the elements the predicate accepts; no predicate gives an empty list.
    USBDeviceList GetSubList(const std::function<bool(const T&)>& predicate) const {
        USBDeviceList out;
        if (!predicate)
            return out;
        out.KeepAlive(owners_);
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
    std::vector<std::shared_ptr<const void>> owners_;
};
