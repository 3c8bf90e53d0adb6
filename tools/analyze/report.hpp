// The run's report page: one self-contained HTML file with inline SVG plots,
// pictures of the cascade and a summary table; no scripts and nothing
// fetched from elsewhere.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analyze/clusters.hpp"
#include "analyze/damage.hpp"
#include "analyze/projection.hpp"
#include "analyze/protocollogs.hpp"
#include "analyze/runfiles.hpp"
#include "analyze/svgplot.hpp"
#include "core/constants.hpp"

namespace fea {

// Physical constants and the schedule of the run, as the program fixes them.
using fe::ATOM_MASS;
using fe::BOLTZMANN;
using fe::EUNIT;
using fe::RESTART_EVERY;
inline constexpr int PKA_LAST_LAUNCH_STEP = fe::KNOCK_ON_LAST_STEP;  // atom 1 is out of the thermostat up to here
// The pair distribution: shells of 0.1 A, counted up to 8 A.
inline constexpr std::size_t PAIR_SHELLS = 100;
inline constexpr double SHELL_WIDTH = 0.1;
inline constexpr double PAIR_RANGE = 8.0;
// The run divides the pair counts by one eighth of the box volume (the
// product of the half edges): its g(r) times this levels off at 1.
inline constexpr double PAIR_LOG_SCALE = 8.0;

// One analysed snapshot.
struct DefectRow {
  int step = 0;
  double time_ps = 0.0;
  int vacancies = 0;
  int interstitials = 0;
  int helium_on_sites = 0;       // helium atoms holding a lattice site
  int helium_between_sites = 0;  // every other helium atom
  int replacements = 0;          // atoms on a lattice site not their own (sites.hpp)
  ClusterSummary vacancy_clusters;
  ClusterSummary interstitial_clusters;
  std::optional<SnapshotSummary> logged;  // the run's own line for it
};

struct RunData {
  std::string dir;
  RunInput input;
  std::vector<DefectRow> defects;
  std::optional<std::vector<std::vector<double>>> energy;    // IST, ENERGY
  std::optional<std::vector<std::vector<double>>> kinetic;   // IST, EKX, EKY, EKZ
  std::optional<std::vector<std::vector<double>>> msd;       // IST, DRX2, DRY2, DRZ2
  std::optional<std::vector<std::vector<double>>> pairs;     // RK, GR
  std::optional<std::vector<std::vector<double>>> structure; // TEMP, SK
  // A protocol run's logs in place of the fixed model's.
  std::optional<std::vector<EnergyRow>> protocol_energy;      // energy.csv
  std::optional<std::vector<SnapshotTime>> snapshot_times;    // snapshots.csv
  std::optional<FrameDamage> end_damage;   // of the last snapshot analysed
  // A protocol run that quenched its final structure: the damage of
  // QUENCHED.DAT (its row has the run's end time and no step) and what
  // quench.csv says of the quench. The rows above stay the hot ones.
  std::optional<DefectRow> quenched;
  std::optional<FrameDamage> quenched_damage;
  std::optional<QuenchSummary> quench;
  std::vector<ProjectionFrame> pictures;   // of the peak of the Frenkel pairs and of the end
  std::string status_notice;          // an unfinished run: how far it was analysed
  std::vector<std::string> problems;  // inconsistent data, shown as errors
  std::vector<std::string> warnings;  // e.g. a run that stopped early
};

// Whether the run has helium atoms: then the defect table and the report
// say where they are.
bool has_helium(const RunInput& in);

// Kinetic energy of an atom of the fixed mass, eV, from its velocity in A/s.
double kinetic_energy_ev(const Vec3& v);

// Steps whose thermal restart launched atom 1 again (it must be free).
std::vector<int> relaunch_steps(const RunInput& in);

// Free atoms the thermostat counts at a step: class 1, without atom 1 while
// it is still the knock-on atom.
int thermostat_atoms(const RunInput& in, int step);

std::string render_report(const RunData& run);

// Parts of the page the protocol's sections share with the others: a plot
// in a figure (or a note when it has nothing to draw), a row of a table.
std::string plot_figure(const Plot& plot, const std::string& caption);
std::string table_row(const std::string& name, const std::string& value);

// The <style> element of the report pages (a run's and a campaign's).
const char* report_style();

}  // namespace fea
