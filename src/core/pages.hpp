// Memory for the large arrays of a run, sized at run time. Each block is
// mapped on its own: fresh anonymous memory reads as zero and costs nothing
// until a page of it is written, so an array sized for the worst case costs
// only what the run touches, and a block of 2 MB or more asks for huge pages,
// which spare the time loop most of its address-translation misses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace fe {

class PageBlock {
 public:
  PageBlock() = default;
  // Zero-filled; throws std::bad_alloc when the system refuses the memory.
  explicit PageBlock(std::size_t bytes);
  ~PageBlock();
  PageBlock(PageBlock&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  PageBlock& operator=(PageBlock&& other) noexcept;
  PageBlock(const PageBlock&) = delete;
  PageBlock& operator=(const PageBlock&) = delete;

  void* data() const { return data_; }
  std::size_t bytes() const { return bytes_; }
  // Makes the block at least `bytes` long, keeping what it holds (the pages
  // move, their content is not copied); the rest reads as zero.
  void grow(std::size_t bytes);

 private:
  void* data_ = nullptr;
  std::size_t bytes_ = 0;
};

// A growable array of T in its own block; T must be trivially copyable
// and valid when zero-filled.
template <class T>
class PageArray {
 public:
  T* data() const { return static_cast<T*>(block_.data()); }
  std::size_t size() const { return block_.bytes() / sizeof(T); }
  T& operator[](std::size_t k) const { return data()[k]; }
  // Room for at least `count` elements; what is there stays.
  void reserve(std::size_t count) {
    if (count <= size()) return;
    if (block_.data() == nullptr)
      block_ = PageBlock(count * sizeof(T));
    else
      block_.grow(count * sizeof(T));
  }
  // Gives the memory back; the array is empty again.
  void release() { block_ = PageBlock(); }

 private:
  PageBlock block_;
};

// Lays out arrays one after another in a block, each on a 64-byte boundary
// (a cache line), in two passes: first the sizes (with a null base), then,
// with the block allocated, the addresses.
class ArrayLayout {
 public:
  explicit ArrayLayout(void* base = nullptr) : base_(static_cast<char*>(base)) {}
  template <class T>
  void place(T*& array, std::size_t count) {
    used_ = (used_ + ALIGN - 1) / ALIGN * ALIGN;
    array = base_ == nullptr ? nullptr : reinterpret_cast<T*>(base_ + used_);
    used_ += count * sizeof(T);
  }
  std::size_t bytes() const { return used_; }

 private:
  static constexpr std::size_t ALIGN = 64;
  char* base_;
  std::size_t used_ = 0;
};

}  // namespace fe
