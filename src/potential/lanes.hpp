// The iron-iron pair law beyond the joining region and the iron density
// functions, evaluated on several separations at once. Every lane performs
// exactly the operations of the scalar functions, in the same order, so
// each lane's result is bit for bit the scalar result (zero signs included).
// A term that a region leaves out is replaced by -0.0, the one value whose
// addition changes no sum.
#pragma once

#include <cmath>
#include <cstring>

#if defined(__AVX512F__)
#include <immintrin.h>
#endif

#include "potential/potential.hpp"

namespace fe::lanes {

inline constexpr int WIDTH = 8;
typedef double Real __attribute__((vector_size(WIDTH * sizeof(double))));
typedef long long Mask __attribute__((vector_size(WIDTH * sizeof(long long))));

inline Real splat(double x) {
  Real v;
  for (int k = 0; k < WIDTH; ++k) v[k] = x;
  return v;
}

inline Real load(const double* p) {
  Real v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store(double* p, Real v) { std::memcpy(p, &v, sizeof v); }

// std::trunc and std::sqrt of every lane (the masked AVX-512 forms, with
// every lane set, keep GCC 12 from warning about the plain ones' undefined
// source).
inline Real trunc(Real v) {
#if defined(__AVX512F__)
  const __m512d w = v;
  return _mm512_mask_roundscale_pd(w, 0xff, w, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
#else
  for (int k = 0; k < WIDTH; ++k) v[k] = std::trunc(v[k]);
  return v;
#endif
}

inline Real sqrt(Real v) {
#if defined(__AVX512F__)
  const __m512d w = v;
  return _mm512_mask_sqrt_pd(w, 0xff, w);
#else
  for (int k = 0; k < WIDTH; ++k) v[k] = std::sqrt(v[k]);
  return v;
#endif
}

// ENG for two iron atoms at separations r > R_JOIN (knot region or beyond).
// From knot FROM on: a knot before FROM must be one that no lane reaches
// (each would add -0.0 on every lane).
template <int FROM = 0>
inline void iron_pair_knots(Real r, Real& e, Real& de) {
  const Real none = splat(-0.0);
  Real es = none, ds = none;
  for (int k = FROM; k < pot::NKNOT; ++k) {
    const Real d = splat(pot::KNOT_R[k]) - r;
    const Real p = splat(pot::KNOT_A[k]) * ((d * d) * d);
    const Real q = splat(pot::KNOT_D[k]) * (d * d);
    const Mask in = r <= splat(pot::KNOT_R[k]);
    es = es + (in ? p : none);
    ds = ds + (in ? q : none);
  }
  const Mask beyond = r > splat(CUTOFF);
  e = beyond ? splat(0.0) : es;
  de = beyond ? splat(0.0) : ds;
}

// The smallest lane.
inline double smallest(Real v) {
  double m = v[0];
  for (int k = 1; k < WIDTH; ++k) m = v[k] < m ? v[k] : m;
  return m;
}

// DEN(r, 1) and DDEN(r, 1), from density knot FROM on, as the pair law (the
// first two knots leave out a separation equal to the knot).
template <int FROM = 0>
inline Real iron_density(Real r) {
  const Real none = splat(-0.0);
  Real sum = none;
  for (int k = FROM; k < 3; ++k) {
    const Real d = splat(pot::DEN_R[k]) - r;
    const Real t = splat(pot::DEN_A[k]) * ((d * d) * d);
    const Mask in = k < 2 ? r < splat(pot::DEN_R[k]) : r <= splat(pot::DEN_R[k]);
    sum = sum + (in ? t : none);
  }
  return r > splat(pot::DEN_R[2]) ? splat(0.0) : sum;
}

template <int FROM = 0>
inline Real iron_density_slope(Real r) {
  const Real none = splat(-0.0);
  Real sum = none;
  for (int k = FROM; k < 3; ++k) {
    const Real d = splat(pot::DEN_R[k]) - r;
    const Real t = splat(pot::DEN_D[k]) * (d * d);
    const Mask in = k < 2 ? r < splat(pot::DEN_R[k]) : r <= splat(pot::DEN_R[k]);
    sum = sum + (in ? t : none);
  }
  return r > splat(pot::DEN_R[2]) ? splat(0.0) : sum;
}

}  // namespace fe::lanes
