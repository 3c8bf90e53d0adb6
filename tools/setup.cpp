// fecascade-setup: writes the two input files of fecascade, EAMVOK.DAT (run
// parameters) and STR.DAT (a perfect bcc iron crystal), for a cascade started
// by the atom nearest a chosen point.
#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/fileio.hpp"
#include "core/runfolder.hpp"
#include "core/state.hpp"
#include "driver/health.hpp"
#include "driver/input.hpp"
#include "program.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* PROGRAM = "fecascade-setup";

// The force passes take the nearest periodic image of each atom, which only
// sees every partner inside the cut-off when the box edge is over twice the
// cut-off: 4 cells (11.8 A) is the smallest such cube.
constexpr int MIN_CELLS = 4;
// Two atoms per cell within the program's capacity: 2 * 36^3 = 93312.
constexpr int MAX_CELLS = 36;

// Lattice sites sit a quarter cell inside the box faces, so that no atom is
// ever exactly on a face and the crystal is symmetric about the origin.
constexpr double SITE_OFFSET = 0.25;

struct Options {
  int cells = 10;
  std::string dir = ".";
  double temp = 300.0;
  double dt = 1.0e-16;
  int steps = 600;
  std::optional<int> start;  // default: one past the last step, no analysis
  double rhob1 = fe::BULK_DENSITY;
  double rhob2 = 0.0;
  std::vector<double> pka;  // empty: box centre
  bool force = false;
};

struct Site {
  double x, y, z;  // lattice units
};

struct SetupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

double half_edge(const Options& o) { return o.cells / 2.0; }

int first_analysed_step(const Options& o) { return o.start ? *o.start : o.steps + 1; }

void check_options(const Options& o) {
  if (o.cells < MIN_CELLS)
    throw SetupError("--cells " + std::to_string(o.cells) + ": at least " + std::to_string(MIN_CELLS) +
                     " cells are needed, so that the box edge exceeds twice the 5.3 A cut-off");
  if (o.cells > MAX_CELLS)
    throw SetupError("--cells " + std::to_string(o.cells) + ": " + std::to_string(2LL * o.cells * o.cells * o.cells) +
                     " atoms exceed the capacity of " + std::to_string(fe::MAXATOM) + " atoms (at most " +
                     std::to_string(MAX_CELLS) + " cells)");
  if (!(std::isfinite(o.temp) && o.temp >= 0.0))
    throw SetupError("--temp " + fe::shortest_text(o.temp) + ": the temperature must be 0 K or more");
  if (!(std::isfinite(o.dt) && o.dt > 0.0)) throw SetupError("--dt " + fe::shortest_text(o.dt) + ": the time step must be positive");
  if (o.steps < 1) throw SetupError("--steps " + std::to_string(o.steps) + ": at least one step is needed");
  if (o.steps == std::numeric_limits<std::int32_t>::max())
    throw SetupError("--steps " + std::to_string(o.steps) + ": too many steps");
  if (o.start && *o.start < 0)
    throw SetupError("--start " + std::to_string(*o.start) + ": the first analysed step must be 0 or more");
  if (!(std::isfinite(o.rhob1) && o.rhob1 >= 0.0))
    throw SetupError("--rhob1 " + fe::shortest_text(o.rhob1) + ": the density must be 0 or more");
  if (!(std::isfinite(o.rhob2) && o.rhob2 >= 0.0))
    throw SetupError("--rhob2 " + fe::shortest_text(o.rhob2) + ": the density must be 0 or more");
  if (!o.pka.empty()) {
    if (o.pka.size() != 3) throw SetupError("--pka: expected three coordinates X,Y,Z");
    const double b = half_edge(o);
    for (double c : o.pka)
      if (!(std::isfinite(c) && std::fabs(c) <= b))
        throw SetupError("--pka " + fe::shortest_text(o.pka[0]) + "," + fe::shortest_text(o.pka[1]) + "," + fe::shortest_text(o.pka[2]) +
                         ": the point must lie in the box, from " + fe::shortest_text(-b) + " to " + fe::shortest_text(b) +
                         " lattice units on every axis");
  }
}

// All sites of the crystal, cell by cell with x varying fastest and z slowest; in each cell the
// corner site before the body-centre site.
std::vector<Site> bcc_sites(int cells) {
  const double low = -cells / 2.0 + SITE_OFFSET;
  std::vector<Site> sites;
  sites.reserve(2 * static_cast<std::size_t>(cells) * cells * cells);
  for (int k = 0; k < cells; ++k)
    for (int j = 0; j < cells; ++j)
      for (int i = 0; i < cells; ++i) {
        sites.push_back({low + i, low + j, low + k});
        sites.push_back({low + i + 0.5, low + j + 0.5, low + k + 0.5});
      }
  return sites;
}

// Separation along one axis to the nearest periodic image.
double nearest_image(double d, double edge) { return d - edge * std::round(d / edge); }

// Index of the site nearest the point, counting periodic images; of equally
// near sites the first in order wins.
std::size_t nearest_site(const std::vector<Site>& sites, double px, double py, double pz, double edge) {
  std::size_t best = 0;
  double best_r2 = std::numeric_limits<double>::infinity();
  for (std::size_t n = 0; n < sites.size(); ++n) {
    const double dx = nearest_image(sites[n].x - px, edge);
    const double dy = nearest_image(sites[n].y - py, edge);
    const double dz = nearest_image(sites[n].z - pz, edge);
    const double r2 = dx * dx + dy * dy + dz * dz;
    if (r2 < best_r2) {
      best_r2 = r2;
      best = n;
    }
  }
  return best;
}

fe::StructureContent structure_of(const Options& o) {
  const std::vector<Site> sites = bcc_sites(o.cells);
  const double b = half_edge(o);
  const double px = o.pka.empty() ? 0.0 : o.pka[0];
  const double py = o.pka.empty() ? 0.0 : o.pka[1];
  const double pz = o.pka.empty() ? 0.0 : o.pka[2];
  const std::size_t first = nearest_site(sites, px, py, pz, 2.0 * b);

  fe::StructureContent c;
  c.bx = c.by = c.bz = b;
  c.atoms.reserve(sites.size());
  auto add_atom = [&c](const Site& s) { c.atoms.push_back({s.x, s.y, s.z, fe::IRON, fe::FREE}); };
  add_atom(sites[first]);  // the knock-on atom comes first
  for (std::size_t n = 0; n < sites.size(); ++n)
    if (n != first) add_atom(sites[n]);
  return c;
}

fe::ParameterValues parameters_of(const Options& o) {
  fe::ParameterValues v;
  v.dt = o.dt;
  v.rhob1 = o.rhob1;
  v.rhob2 = o.rhob2;
  v.nstep = o.steps;
  v.nstart = first_analysed_step(o);
  v.temp = o.temp;
  return v;
}

// Both files are written in full under temporary names before either gets
// its own: a failure leaves the folder as it was. Without --force a name
// that exists in any form (even a dangling link) is refused; with it the
// name itself is replaced, never a file a link points to.
void write_inputs(const Options& o) {
  const fs::path dir(o.dir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw SetupError("cannot create the directory " + dir.string() + ": " + ec.message());
  const fs::path params = dir / fe::PARAMETER_FILE;
  const fs::path structure = dir / fe::STRUCTURE_FILE;
  if (!o.force)
    for (const fs::path& p : {params, structure})
      if (fs::symlink_status(p, ec).type() != fs::file_type::not_found)
        throw SetupError(p.string() + " already exists; use --force to replace it");
  const fe::Existing existing = o.force ? fe::Existing::Replace : fe::Existing::Refuse;
  fe::WholeFile params_file(params.string(), existing), structure_file(structure.string(), existing);
  params_file.write(fe::parameter_file_text(parameters_of(o)));
  structure_file.write(fe::structure_file_text(structure_of(o)));
  params_file.commit();
  structure_file.commit();
}

// Settings a run cannot survive or integrate faithfully; the files are
// written all the same (one may want to watch such a run stop).
std::vector<std::string> warnings(const Options& o) {
  std::vector<std::string> w;
  if (o.temp < fe::COLDEST_SAFE_TEMP)
    w.push_back("--temp " + fe::shortest_text(o.temp) +
                ": below 1 K the thermostat's friction comes from the tiny kinetic energy of the other atoms and drives "
                "the knock-on atom without bound, so fecascade stops the run once its atoms fly apart; use 1 K or more.");
  const double speed = fe::knock_on_launch_speed();
  const double move = speed * o.dt;
  if (move > fe::ADVISED_STEP_MOVE) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2g A per step", move);
    char advised[32];
    std::snprintf(advised, sizeof advised, "%.2g", fe::advised_time_step(speed));
    w.push_back("--dt " + fe::shortest_text(o.dt) + ": the knock-on atom, launched at about 1.45 keV, moves " + text +
                ", more than 0.1 A, which integrates its collisions poorly and can make the run fly apart; use --dt " +
                advised + " or less.");
  }
  return w;
}

std::string summary(const Options& o) {
  const long long atoms = 2LL * o.cells * o.cells * o.cells;
  const int start = first_analysed_step(o);
  char edge[32];
  std::snprintf(edge, sizeof edge, "%.3f", o.cells * fe::LATTICE_CONSTANT);
  std::string s = std::to_string(atoms) + " atoms (" + std::to_string(o.cells) + "^3 bcc cells, box edge " + edge +
                  " A), " + std::to_string(o.steps) + " steps of " + fe::shortest_text(o.dt) + " s at " + fe::shortest_text(o.temp) + " K, ";
  s += start > o.steps ? std::string("no analysis") : "analysis from step " + std::to_string(start);
  s += "; wrote EAMVOK.DAT and STR.DAT in " + o.dir;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  CLI::App app{"Writes the input files EAMVOK.DAT and STR.DAT of fecascade: a cube of perfect bcc iron with\n"
               "atom 1, the knock-on atom, on the lattice site nearest a chosen point."};
  app.add_option("--cells", o.cells, "bcc cells along each edge of the cubic box (2*cells^3 atoms, 4 to 36)")
      ->capture_default_str();
  app.add_option("--dir", o.dir, "directory to write into, created if missing")->capture_default_str();
  app.add_option("--temp", o.temp, "target temperature (K); below 1 K the run flies apart (a warning)")
      ->capture_default_str();
  app.add_option("--dt", o.dt,
                 "time step (s); above about 1.4e-16 the knock-on atom moves more than 0.1 A per step (a warning)")
      ->capture_default_str();
  app.add_option("--steps", o.steps, "last step of the run")->capture_default_str();
  app.add_option("--start", o.start,
                 "first step of the displacement and structure analysis (default: steps + 1, no analysis)");
  app.add_option("--rhob1", o.rhob1, "host density given to boundary and fixed atoms of species 1")
      ->default_str(fe::shortest_text(o.rhob1));
  app.add_option("--rhob2", o.rhob2, "host density given to boundary and fixed atoms of species 2")
      ->default_str(fe::shortest_text(o.rhob2));
  app.add_option("--pka", o.pka,
                 "point X,Y,Z in lattice units (box from -cells/2 to +cells/2); atom 1 is the site nearest to it "
                 "(default: the box centre)")
      ->expected(3)
      ->delimiter(',');
  app.add_flag("--force", o.force, "replace existing EAMVOK.DAT and STR.DAT");

  if (const int status = fetools::parse_command_line(app, argc, argv, PROGRAM); status >= 0) return status;
  try {
    fe::report_size_limit_as_error();
    check_options(o);
    write_inputs(o);
    for (const std::string& w : warnings(o)) std::fprintf(stderr, "%s: warning: %s\n", PROGRAM, w.c_str());
  } catch (const std::runtime_error& e) {  // SetupError, FatalError and file system errors
    std::fprintf(stderr, "%s: error: %s\n", PROGRAM, e.what());
    return 1;
  }
  std::printf("%s\n", summary(o).c_str());
  return fetools::finish_standard_output(PROGRAM) ? 0 : 1;
}
