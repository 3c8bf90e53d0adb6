// Random draws of the setup (helium sites, the knock-on direction): a pure
// function of the seed, the same on every machine and with every compiler,
// so that a set of inputs can be made again from its settings. Each use
// draws from a stream of its own, so that adding helium does not change the
// direction drawn for a seed.
#pragma once

#include <cstdint>

namespace fesetup {

enum class DrawStream : std::uint64_t { KnockOnDirection = 1, HeliumSites = 2 };

// SplitMix64 (Steele, Lea and Flood 2014): each number is the 64-bit mix of
// a counter that advances by the golden-ratio increment.
class Draws {
 public:
  Draws(std::int64_t seed, DrawStream stream)
      : state_(static_cast<std::uint64_t>(seed) * 0x100000000ULL + static_cast<std::uint64_t>(stream)) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  // Uniform in [0, n), n > 0, without bias: numbers in the incomplete last
  // block of n are drawn again.
  std::uint64_t below(std::uint64_t n) {
    const std::uint64_t incomplete = (0 - n) % n;  // 2^64 mod n
    for (;;)
      if (const std::uint64_t r = next(); r >= incomplete) return r % n;
  }

  // Uniform in [-1, 1), a multiple of 2^-52.
  double symmetric() { return static_cast<double>(next() >> 11) * 0x1p-52 - 1.0; }

 private:
  std::uint64_t state_;
};

}  // namespace fesetup
