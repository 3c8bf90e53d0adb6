/*
 * Steps the seed held in State, so call order shapes later draws.
 */
#include "thermal/thermal.hpp"

namespace fe {

double RAND(State& s) {
  s.counters.ISEED = (1029 * s.counters.ISEED + 221591) % 1048576;
  return s.counters.ISEED / 1048576.0;
}

}  // namespace fe
