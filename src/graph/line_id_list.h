// A sorted, duplicate-free list of u32 line ids that keeps up to two ids
// inside the record. Nearly every graph edge carries one or two ids, so the
// common case never touches the heap.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace facetloom {

class LineIdList {
 public:
  // The number of ids held inside the record before any heap block is used. A capacity equal to
  // this value marks the inline state, and heap capacities (4, 8, ...) never equal it.
  static constexpr std::uint32_t kInline = 2;

  LineIdList() noexcept : size_(0), capacity_(kInline) {}
  LineIdList(std::initializer_list<std::uint32_t> ids) : LineIdList() {
    for (std::uint32_t id : ids) insert(id);
  }
  // Grows to the first doubled capacity that fits the other's ids; for example, 5 ids grow the
  // capacity from 2 to 4 to 8.
  LineIdList(const LineIdList& other) : LineIdList() { assign(other.begin(), other.size()); }
  LineIdList(LineIdList&& other) noexcept : LineIdList() { steal(other); }
  LineIdList& operator=(const LineIdList& other) {
    if (this != &other) {
      // Emptying first means grow() copies no old ids while reaching the needed capacity, and a
      // heap block that is already large enough is kept.
      size_ = 0;
      assign(other.begin(), other.size());
    }
    return *this;
  }
  LineIdList& operator=(LineIdList&& other) noexcept {
    if (this != &other) {
      // Frees any heap block before taking over the other's storage.
      release();
      steal(other);
    }
    return *this;
  }
  ~LineIdList() { release(); }

  std::uint32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool is_inline() const { return capacity_ == kInline; }
  const std::uint32_t* begin() const { return data(); }
  const std::uint32_t* end() const { return data() + size_; }
  std::uint32_t operator[](std::size_t i) const { return data()[i]; }

  // Inserts `id` at its sorted place unless it is already present.
  void insert(std::uint32_t id) {
    std::uint32_t* first = data();
    // A binary search keeps the ids sorted: inserting 5 into {3, 7} finds 7 at position 1, shifts
    // it up and gives {3, 5, 7}.
    std::uint32_t* at = std::lower_bound(first, first + size_, id);
    if (at != first + size_ && *at == id) return;
    const std::size_t pos = static_cast<std::size_t>(at - first);
    if (size_ == capacity_) grow();
    // grow() may have moved the ids to a new heap block, so the pointer is read again before
    // shifting.
    first = data();
    std::memmove(first + pos + 1, first + pos, (size_ - pos) * sizeof(std::uint32_t));
    first[pos] = id;
    ++size_;
  }

  std::vector<std::uint32_t> to_vector() const { return {begin(), end()}; }

  friend bool operator==(const LineIdList& a, const LineIdList& b) {
    return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  // capacity_ alone decides which union member is live.
  std::uint32_t* data() { return is_inline() ? inline_ : heap_; }
  const std::uint32_t* data() const { return is_inline() ? inline_ : heap_; }

  void grow() {
    // Doubling from the inline capacity makes the first heap block hold 4 ids.
    const std::uint32_t new_capacity = capacity_ * 2;
    auto* fresh = new std::uint32_t[new_capacity];
    std::memcpy(fresh, data(), size_ * sizeof(std::uint32_t));
    release();
    heap_ = fresh;
    capacity_ = new_capacity;
  }

  void assign(const std::uint32_t* ids, std::uint32_t n) {
    while (capacity_ < n) grow();
    std::memcpy(data(), ids, n * sizeof(std::uint32_t));
    size_ = n;
  }

  void release() {
    // size_ is left unchanged; in grow() it still counts the ids just copied into the new block.
    if (!is_inline()) delete[] heap_;
    capacity_ = kInline;
  }

  void steal(LineIdList& other) {
    size_ = other.size_;
    capacity_ = other.capacity_;
    if (other.is_inline()) {
      std::memcpy(inline_, other.inline_, sizeof(inline_));
    } else {
      heap_ = other.heap_;
    }
    // The source ends empty and inline, so its destructor frees nothing that now belongs here.
    other.size_ = 0;
    other.capacity_ = kInline;
  }

  std::uint32_t size_;
  std::uint32_t capacity_;
  // The inline ids and the heap pointer share storage; is_inline() tells which one holds the ids.
  union {
    std::uint32_t inline_[kInline];
    std::uint32_t* heap_;
  };
};

}  // namespace facetloom
