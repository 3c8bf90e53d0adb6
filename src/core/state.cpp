/*
 * Sizes and places the per-atom arrays in one memory block and creates run states. The same layout
 * routine runs twice, first to add up the bytes and then to set the pointers, so both passes must
 * see the same arrays in the same order.
 */
#include "core/state.hpp"

#include <new>

#include "forces/analysis.hpp"
#include "forces/neighbours.hpp"

namespace fe {
namespace {

// Every per-atom array of Atoms, laid out in `layout` for atoms 0 to n.
void lay_out(Atoms& a, ArrayLayout& layout, std::size_t n) {
  const std::size_t len = n + 1;
  for (double** column : {&a.X, &a.Y, &a.Z, &a.XOLD, &a.YOLD, &a.ZOLD, &a.XNEW, &a.YNEW, &a.ZNEW, &a.XREF,
                          &a.YREF, &a.ZREF, &a.VX, &a.VY, &a.VZ, &a.FX, &a.FY, &a.FZ, &a.FX2, &a.FY2, &a.FZ2,
                          &a.RHO, &a.SDX, &a.SDY, &a.SDZ})
    layout.place(*column, len);
  layout.place(a.V, len);
  layout.place(a.ITYPE, len);
  layout.place(a.IMOB, len);
  layout.place(a.LINE, len);
}

}  // namespace

void Atoms::allocate(std::int32_t n) {
  // Frees the old block before the new one is requested; with N at 0, a failed allocation leaves
  // no atoms.
  storage_ = PageBlock();
  N = 0;
  ArrayLayout sizes;
  lay_out(*this, sizes, static_cast<std::size_t>(n));
  storage_ = PageBlock(sizes.bytes());
  ArrayLayout places(storage_.data());
  lay_out(*this, places, static_cast<std::size_t>(n));
  N = n;
}

std::size_t Atoms::bytes_per_atom() {
  Atoms unplaced;
  ArrayLayout thousand, two_thousand;
  lay_out(unplaced, thousand, 1000);
  lay_out(unplaced, two_thousand, 2000);
  // The difference cancels what does not grow with n, such as the unused element 0.
  return (two_thousand.bytes() - thousand.bytes()) / 1000;
}

// Defined here, where the included headers complete the types that State's unique_ptr members
// delete.
State::State() = default;
State::~State() = default;

StatePtr make_state() { return std::make_unique<State>(); }

StatePtr make_state(std::int32_t n) {
  StatePtr s = make_state();
  s->atoms.allocate(n);
  return s;
}

}  // namespace fe
