// The order a protocol run keeps its atoms in. The force passes read each
// atom's partners by index, so their cost depends on how near in memory
// atoms near in space are: a structure file in a lattice's order costs
// 0.21 us per atom-step at a million atoms, the same atoms shuffled 0.96.
// A file whose atoms come in no spatial order is run in the order of a grid
// of cells over the starting positions (0.25 us; the file's order within a
// cell, the first and the last atom in their places); every file that lists
// atoms, the checkpoint included, keeps the file's order and numbers, and
// every draw and message is keyed by the file's number
// (State::file_number). A file already in a spatial order is run as it is.
#pragma once

#include <cstdint>
#include <vector>

#include "core/state.hpp"
#include "integrate/verlet.hpp"

namespace fe {

class AtomOrder {
 public:
  // The order for the state's starting positions (XOLD, in the file's
  // order): the file's own when most consecutive atoms lie within `range`
  // of each other, else by cells at least range / 2 wide.
  static AtomOrder for_structure(const State& s, double range);

  bool keeps_file_order() const { return file_number_.empty(); }
  // Where the atom the file numbers `number` is kept.
  std::int32_t place_of(std::int32_t number) const {
    return keeps_file_order() ? number : place_[static_cast<std::size_t>(number)];
  }
  // Puts the atoms of the state and of the motion (every per-atom array)
  // from the file's order into this one, and the atoms named in `atoms`
  // (file numbers) into their places.
  void to_run_order(State& s, ProtocolState* motion, std::vector<int>& atoms) const;
  // Puts them back into the file's order.
  void to_file_order(State& s, ProtocolState& motion) const;

 private:
  std::vector<std::int32_t> file_number_;  // by place, [0] unused; empty: the file's order
  std::vector<std::int32_t> place_;        // by file number, [0] unused
};

// Calls write() with the atoms in the file's order, then puts them back:
// for the files that list the atoms.
template <class Write>
void in_file_order(State& s, ProtocolState& motion, const AtomOrder& order, Write write) {
  if (order.keeps_file_order()) {
    write();
    return;
  }
  order.to_file_order(s, motion);
  write();
  std::vector<int> none;
  order.to_run_order(s, &motion, none);
}

}  // namespace fe
