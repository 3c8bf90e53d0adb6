#include "core/state.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <new>
#include <type_traits>

namespace fe {

static_assert(std::is_trivial_v<State>, "the state must be zero-fillable");

namespace {
// The state is mapped on its own, in whole huge pages: fresh anonymous
// memory reads as zero and costs nothing until written, and huge pages
// spare the time loop most of its address-translation misses.
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
constexpr std::size_t MAPPED = (sizeof(State) + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
}  // namespace

void StateDeleter::operator()(State* s) const noexcept { ::munmap(s, MAPPED); }

StatePtr make_state() {
  void* p = ::mmap(nullptr, MAPPED, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  ::madvise(p, MAPPED, MADV_HUGEPAGE);  // a hint: without it the pages are small
#endif
  return StatePtr(static_cast<State*>(p));
}

}  // namespace fe
