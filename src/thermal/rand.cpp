#include "thermal/thermal.hpp"

namespace fe {

double RAND(State& s) {
  s.ISEED = (1029 * s.ISEED + 221591) % 1048576;
  return s.ISEED / 1048576.0;
}

}  // namespace fe
