/*
 * Recovers the atom positions a run's final quench left behind. A run that is unfinished, has no
 * protocol or does not quench gives nothing and no warning; an absent file gives nothing and a
 * warning. Parameters, structure and lattice are loaded in that order into one state, which must
 * match the run's start before its positions are copied out, and a mismatch or a reader's refusal
 * throws AnalyzeError.
 */
#include "analyze/quenched.hpp"

#include <cmath>

#include "core/error.hpp"
#include "core/runfolder.hpp"
#include "core/state.hpp"
#include "driver/input.hpp"
#include "driver/lattice.hpp"
#include "driver/quench.hpp"

namespace fea {
namespace fs = std::filesystem;

namespace {

// The box the file gives, against the run's: the same up to the digits of
// a round trip through lattice units.
bool same_edge(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::fabs(b); }

// The count must be compared first: the loop below indexes the run's arrays up to the file's
// count. The state counts atoms from 1, the run's arrays from 0.
void check_same_run(const fe::State& q, const RunInput& in, const std::string& name) {
  const std::size_t atoms = static_cast<std::size_t>(q.atoms.N);
  if (atoms != in.start.size())
    throw AnalyzeError(name + " line 1: " + std::to_string(atoms) + " atoms where the run has " +
                       std::to_string(in.start.size()));
  if (!same_edge(q.par.BX, in.box.hx) || !same_edge(q.par.BY, in.box.hy) || !same_edge(q.par.BZ, in.box.hz))
    throw AnalyzeError(name + " line 2: the box is not the run's");
  for (std::size_t a = 0; a < atoms; ++a) {
    const int i = static_cast<int>(a) + 1;
    if (q.atoms.ITYPE[i] != in.species[a] || q.atoms.IMOB[i] != in.cls[a])
      throw AnalyzeError(name + " line " + std::to_string(q.atoms.LINE[i]) + ": atom " + std::to_string(i) +
                         " has species " + std::to_string(q.atoms.ITYPE[i]) + " and class " +
                         std::to_string(q.atoms.IMOB[i]) + " where the run's has species " +
                         std::to_string(in.species[a]) + " and class " + std::to_string(in.cls[a]));
  }
}

}  // namespace

std::optional<std::vector<Vec3>> read_quenched_structure(const fs::path& dir, const RunInput& in,
                                                         std::vector<std::string>& warnings) {
  if (!in.finished() || !in.protocol || !in.protocol->quench) return std::nullopt;
  const std::string name(fe::QUENCHED_STRUCTURE);
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present and goes on to the
  // reader. A failed lookup sets ec instead of throwing and counts as absent.
  if (!fs::exists(fs::symlink_status(dir / name, ec))) {
    warnings.push_back(name + " is not there, though the run finished and its protocol quenches (quench yes): the "
                       "run stopped during its quench; the defects are counted on the hot final snapshot only");
    return std::nullopt;
  }
  if (!belongs_to_run(dir, name, in, warnings)) return std::nullopt;
  fe::StatePtr q = fe::make_state();
  try {
    fe::read_parameters(*q, (dir / fe::PARAMETER_FILE).string());
    fe::read_structure(*q, (dir / name).string());
    fe::apply_protocol_lattice(*q, *in.protocol, (dir / fe::PROTOCOL_FILE_NAME).string());
  } catch (const fe::FatalError& e) {
    // Only the message is carried over, so that callers meet one error type.
    throw AnalyzeError(e.what());
  }
  check_same_run(*q, in, name);
  std::vector<Vec3> pos;
  pos.reserve(in.start.size());
  for (int i = 1; i <= q->atoms.N; ++i) pos.push_back({q->atoms.XOLD[i], q->atoms.YOLD[i], q->atoms.ZOLD[i]});
  return pos;
}

}  // namespace fea
