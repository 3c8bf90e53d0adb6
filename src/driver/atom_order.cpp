#include "driver/atom_order.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "defects/sites.hpp"
#include "forces/neighbours.hpp"

namespace fe {
namespace {

// Whether the file lists the atoms in a spatial order: most atoms lie
// within `range` of the next one (a lattice's order: all but the ends of
// its rows; a shuffled file: about none).
bool in_spatial_order(const State& s, double range) {
  const Atoms& a = s.atoms;
  const defects::Box box{s.par.BX, s.par.BY, s.par.BZ};
  auto start = [&a](int i) { return defects::Vec3{a.XOLD[i], a.YOLD[i], a.ZOLD[i]}; };
  int near = 0;
  for (int i = 1; i < a.N; ++i) near += box.distance2(start(i), start(i + 1)) <= range * range;
  return 2 * near >= a.N - 1;
}

// The cell along one axis of a coordinate in [-half, half].
std::int64_t cell_along(double x, double half, std::int64_t cells) {
  const auto c = static_cast<std::int64_t>(std::floor((x + half) / (half + half) * static_cast<double>(cells)));
  return std::clamp<std::int64_t>(c, 0, cells - 1);
}

std::int64_t cells_of(double half, double width) {
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::floor((half + half) / width)));
}

// A per-atom array in the order `from`: element k takes the old element from[k].
template <class T>
void reorder(T* column, const std::vector<std::int32_t>& from, std::vector<T>& scratch) {
  const std::size_t n = from.size();
  scratch.resize(n);
  for (std::size_t k = 1; k < n; ++k) scratch[k] = column[from[k]];
  std::copy(scratch.begin() + 1, scratch.end(), column + 1);
}

// Every per-atom array of the state and the motion in the order `from`.
void reorder_all(State& s, ProtocolState* motion, const std::vector<std::int32_t>& from) {
  Atoms& a = s.atoms;
  std::vector<double> reals;
  for (double* column : {a.X, a.Y, a.Z, a.XOLD, a.YOLD, a.ZOLD, a.XNEW, a.YNEW, a.ZNEW, a.XREF, a.YREF, a.ZREF,
                         a.VX, a.VY, a.VZ, a.FX, a.FY, a.FZ, a.FX2, a.FY2, a.FZ2, a.RHO, a.SDX, a.SDY, a.SDZ})
    reorder(column, from, reals);
  for (int axis = 0; axis < 3; ++axis) {
    reals.resize(from.size());
    for (std::size_t k = 1; k < from.size(); ++k) reals[k] = a.V[from[k]][axis];
    for (std::size_t k = 1; k < from.size(); ++k) a.V[k][axis] = reals[k];
  }
  std::vector<std::int32_t> integers;
  for (std::int32_t* column : {a.ITYPE, a.IMOB, a.LINE}) reorder(column, from, integers);
  if (motion) {
    std::vector<std::uint8_t> flags;
    reorder(motion->thermostatted.data(), from, flags);
    for (std::vector<double>* column : {&motion->lx, &motion->ly, &motion->lz, &motion->ex, &motion->ey, &motion->ez})
      reorder(column->data(), from, reals);
  }
  // the caches of the force passes name atoms by place: made again
  if (s.nb) s.nb->built = 0;
}

}  // namespace

AtomOrder AtomOrder::for_structure(const State& s, double range) {
  AtomOrder order;
  const int n = s.atoms.N;
  if (n < 4 || in_spatial_order(s, range)) return order;
  const double width = 0.5 * range;
  const std::int64_t nx = cells_of(s.par.BX, width), ny = cells_of(s.par.BY, width), nz = cells_of(s.par.BZ, width);
  std::vector<std::int64_t> cell(static_cast<std::size_t>(n) + 1);
  for (int i = 1; i <= n; ++i)
    cell[i] = (cell_along(s.atoms.XOLD[i], s.par.BX, nx) * ny + cell_along(s.atoms.YOLD[i], s.par.BY, ny)) * nz +
              cell_along(s.atoms.ZOLD[i], s.par.BZ, nz);
  order.file_number_.resize(static_cast<std::size_t>(n) + 1);
  std::iota(order.file_number_.begin(), order.file_number_.end(), 0);
  // atoms 1 (the knock-on atom) and N (the force passes give the last atom
  // its own density's embedding energy, whatever its class) keep their places
  std::stable_sort(order.file_number_.begin() + 2, order.file_number_.end() - 1,
                   [&cell](std::int32_t i, std::int32_t j) { return cell[i] < cell[j]; });
  order.place_.resize(order.file_number_.size());
  for (int k = 1; k <= n; ++k) order.place_[order.file_number_[k]] = k;
  return order;
}

void AtomOrder::to_run_order(State& s, ProtocolState* motion, std::vector<int>& atoms) const {
  if (keeps_file_order()) return;
  reorder_all(s, motion, file_number_);
  s.file_number = file_number_;
  for (int& i : atoms) i = place_of(i);
  std::sort(atoms.begin(), atoms.end());
}

void AtomOrder::to_file_order(State& s, ProtocolState& motion) const {
  if (keeps_file_order()) return;
  reorder_all(s, &motion, place_);
  s.file_number.clear();
}

}  // namespace fe
