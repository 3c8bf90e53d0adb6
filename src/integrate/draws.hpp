// Random draws from a counter-based generator, Philox4x32-10 (Salmon,
// Moraes, Dror and Shaw 2011, via Random123): each draw is a pure function
// of (seed, purpose, atom, step), so that no two steps or atoms share one,
// nothing is carried from step to step, and the draws do not depend on how
// the atoms are shared among threads.
#pragma once

#include <Random123/philox.h>

#include <array>
#include <cmath>
#include <cstdint>

namespace fe {

// What a draw is for: each purpose has draws of its own.
enum class DrawPurpose : std::uint32_t { ThermalVelocity = 1, LangevinNoise = 2 };

namespace detail {

// A uniform number in (0, 1] from 53 bits of `bits`: never 0, so that its
// logarithm is finite.
inline double uniform_open_zero(std::uint64_t bits) {
  return static_cast<double>((bits >> 11) + 1) * 0x1.0p-53;
}

inline std::uint64_t join(std::uint32_t hi, std::uint32_t lo) { return (std::uint64_t{hi} << 32) | lo; }

}  // namespace detail

// Three independent standard normal numbers (one per axis) for this atom at
// this step, by the Box-Muller transform of two Philox blocks.
inline std::array<double, 3> gaussian_triple(std::uint32_t seed, DrawPurpose purpose, std::int32_t atom,
                                             std::int64_t step) {
  using Philox = r123::Philox4x32;
  Philox rng;
  const Philox::key_type key = {{seed, static_cast<std::uint32_t>(purpose)}};
  const auto s = static_cast<std::uint64_t>(step);
  std::array<double, 4> normal{};
  for (std::uint32_t half = 0; half < 2; ++half) {
    const Philox::ctr_type ctr = {{static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(s >> 32),
                                   static_cast<std::uint32_t>(atom), half}};
    const Philox::ctr_type r = rng(ctr, key);
    const double u1 = detail::uniform_open_zero(detail::join(r[0], r[1]));
    const double u2 = detail::uniform_open_zero(detail::join(r[2], r[3]));
    const double radius = std::sqrt(-2.0 * std::log(u1));
    const double angle = 6.283185307179586 * u2;
    normal[2 * half] = radius * std::cos(angle);
    normal[2 * half + 1] = radius * std::sin(angle);
  }
  return {normal[0], normal[1], normal[2]};
}

// Three independent numbers of mean 0 and variance 1 (one per axis),
// uniform on (-sqrt 3, sqrt 3), for this atom at this step from one Philox
// block. The Langevin noise needs only its first two moments: the
// thermostat's dynamics and its stationary distribution are those of
// Gaussian noise (Duenweg and Paul 1991), as in LAMMPS's fix langevin, at a
// fraction of the cost of a logarithm, a sine and a cosine per pair of
// draws.
inline std::array<double, 3> uniform_triple(std::uint32_t seed, DrawPurpose purpose, std::int32_t atom,
                                            std::int64_t step) {
  using Philox = r123::Philox4x32;
  const Philox::key_type key = {{seed, static_cast<std::uint32_t>(purpose)}};
  const auto s = static_cast<std::uint64_t>(step);
  const Philox::ctr_type ctr = {
      {static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(s >> 32), static_cast<std::uint32_t>(atom), 0}};
  const Philox::ctr_type r = Philox()(ctr, key);
  // w - (2^32 - 1) / 2 is symmetric about 0 on the 2^32 words; sqrt(12) / 2^32
  // gives the spread of a unit variance
  constexpr double middle = 2147483647.5, scale = 3.4641016151377544 * 0x1.0p-32;
  return {(r[0] - middle) * scale, (r[1] - middle) * scale, (r[2] - middle) * scale};
}

}  // namespace fe
