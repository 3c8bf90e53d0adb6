#include "core/state.hpp"

#include <cstdlib>
#include <new>
#include <type_traits>

namespace fe {

static_assert(std::is_trivial_v<State>, "the state must be zero-fillable");

void StateDeleter::operator()(State* s) const noexcept { std::free(s); }

StatePtr make_state() {
  void* p = std::calloc(1, sizeof(State));
  if (p == nullptr) throw std::bad_alloc();
  return StatePtr(static_cast<State*>(p));
}

}  // namespace fe
