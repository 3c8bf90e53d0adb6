#include "core/pages.hpp"

#include <sys/mman.h>

#include <new>

namespace fe {
namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
constexpr std::size_t SMALL_PAGE = std::size_t{4} << 10;

// Whole pages: huge ones for a block that can use them.
std::size_t mapped_length(std::size_t bytes) {
  const std::size_t page = bytes >= HUGE_PAGE ? HUGE_PAGE : SMALL_PAGE;
  return (bytes + page - 1) / page * page;
}

void ask_for_huge_pages([[maybe_unused]] void* p, [[maybe_unused]] std::size_t length) {
#ifdef MADV_HUGEPAGE
  if (length >= HUGE_PAGE) ::madvise(p, length, MADV_HUGEPAGE);  // a hint: without it the pages are small
#endif
}

// A mapping of `length` bytes that starts on a huge-page boundary when it
// is long enough to use huge pages: the kernel backs only aligned 2 MB
// ranges with them.
void* map_block(std::size_t length) {
  const std::size_t slack = length >= HUGE_PAGE ? HUGE_PAGE : 0;
  void* p = ::mmap(nullptr, length + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  if (slack == 0) return p;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (start + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
  if (aligned > start) ::munmap(p, aligned - start);
  if (start + slack > aligned) ::munmap(reinterpret_cast<void*>(aligned + length), start + slack - aligned);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

PageBlock::PageBlock(std::size_t bytes) {
  if (bytes == 0) return;
  bytes_ = mapped_length(bytes);
  data_ = map_block(bytes_);
  ask_for_huge_pages(data_, bytes_);
}

PageBlock::~PageBlock() {
  if (data_ != nullptr) ::munmap(data_, bytes_);
}

PageBlock& PageBlock::operator=(PageBlock&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(data_, bytes_);
    data_ = std::exchange(other.data_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void PageBlock::grow(std::size_t bytes) {
  if (bytes <= bytes_) return;
  if (data_ == nullptr) {
    *this = PageBlock(bytes);
    return;
  }
  const std::size_t length = mapped_length(bytes);
  void* p = ::mremap(data_, bytes_, length, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = p;
  bytes_ = length;
  ask_for_huge_pages(data_, bytes_);
}

}  // namespace fe
