#pragma once
// The data records of an activity, held by value in blocks of 4096: appending never moves or
// copies the records already held (a reference to one stays good), and a long activity costs
// its records' own bytes and little more. An object of its own per record would cost more than
// the record again in allocation, reference count and pointer.

#include <array>
#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

#include "fit/FitRecords.h"

class VLFitRecordList {
  public:
    static constexpr std::size_t kBlockRecords = 4096;

    template <class List, class Record>
    class Iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = FitRecordMesg;
        using difference_type = std::ptrdiff_t;
        using pointer = Record*;
        using reference = Record&;

        Iterator() = default;
        Iterator(List* list, std::size_t index) : list_(list), index_(index) {}
        reference operator*() const { return (*list_)[index_]; }
        pointer operator->() const { return &(*list_)[index_]; }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator was = *this;
            ++index_;
            return was;
        }
        bool operator==(const Iterator& other) const { return index_ == other.index_; }

      private:
        List* list_ = nullptr;
        std::size_t index_ = 0;
    };
    using iterator = Iterator<VLFitRecordList, FitRecordMesg>;
    using const_iterator = Iterator<const VLFitRecordList, const FitRecordMesg>;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const FitRecordMesg& operator[](std::size_t i) const {
        return (*blocks_[i / kBlockRecords])[i % kBlockRecords];
    }
    FitRecordMesg& operator[](std::size_t i) {
        return (*blocks_[i / kBlockRecords])[i % kBlockRecords];
    }

    void push_back(const FitRecordMesg& record) {
        if (size_ % kBlockRecords == 0)
            blocks_.push_back(std::make_unique_for_overwrite<Block>());
        (*blocks_.back())[size_ % kBlockRecords] = record;
        ++size_;
    }

    iterator begin() { return {this, 0}; }
    iterator end() { return {this, size_}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

  private:
    using Block = std::array<FitRecordMesg, kBlockRecords>;
    std::vector<std::unique_ptr<Block>> blocks_;
    std::size_t size_ = 0;
};
