// fecascade-setup: writes the two input files of fecascade, EAMVOK.DAT (run
// parameters) and STR.DAT (a perfect bcc iron crystal), for a cascade started
// by the atom nearest a chosen point. The work is the setup library's
// (tools/setup); this is its command line.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/fileio.hpp"
#include "program.hpp"
#include "setup/inputs.hpp"

namespace {

constexpr const char* PROGRAM = "fecascade-setup";

struct Options {
  fesetup::Settings settings;
  std::string dir = ".";
  std::vector<double> pka;  // empty: box centre
  bool force = false;
};

// Each setting by the option that sets it.
std::string option_name(fesetup::Setting s) {
  static constexpr const char* OPTIONS[] = {"--cells", "--temp",  "--dt",    "--steps",
                                            "--start", "--rhob1", "--rhob2", "--pka"};
  return OPTIONS[static_cast<int>(s)];
}

// The settings from the options; false, with the reason on standard error,
// for a --pka that is not one point.
bool take_point(Options& o) {
  if (o.pka.empty()) return true;
  if (o.pka.size() != 3) {
    std::fprintf(stderr, "%s: error: --pka: expected three coordinates X,Y,Z\n", PROGRAM);
    return false;
  }
  o.settings.pka = fesetup::Point{o.pka[0], o.pka[1], o.pka[2]};
  return true;
}

std::string summary(const Options& o) {
  const fesetup::Settings& s = o.settings;
  const int start = s.first_analysed_step();
  char edge[32];
  std::snprintf(edge, sizeof edge, "%.3f", s.cells * fe::LATTICE_CONSTANT);
  std::string text = std::to_string(s.atoms()) + " atoms (" + std::to_string(s.cells) + "^3 bcc cells, box edge " +
                     edge + " A), " + std::to_string(s.steps) + " steps of " + fe::shortest_text(s.dt) + " s at " +
                     fe::shortest_text(s.temp) + " K, ";
  text += start > s.steps ? std::string("no analysis") : "analysis from step " + std::to_string(start);
  text += "; wrote EAMVOK.DAT and STR.DAT in " + o.dir;
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  fesetup::Settings& s = o.settings;
  CLI::App app{"Writes the input files EAMVOK.DAT and STR.DAT of fecascade: a cube of perfect bcc iron with\n"
               "atom 1, the knock-on atom, on the lattice site nearest a chosen point."};
  app.add_option("--cells", s.cells,
                 "bcc cells along each edge of the cubic box (2*cells^3 atoms, " + std::to_string(fesetup::MIN_CELLS) +
                     " to " + std::to_string(fesetup::MAX_CELLS) + ")")
      ->capture_default_str();
  app.add_option("--dir", o.dir, "directory to write into, created if missing")->capture_default_str();
  app.add_option("--temp", s.temp, "target temperature (K); below 1 K the run flies apart (a warning)")
      ->capture_default_str();
  app.add_option("--dt", s.dt,
                 "time step (s); above about 1.4e-16 the knock-on atom moves more than 0.1 A per step (a warning)")
      ->capture_default_str();
  app.add_option("--steps", s.steps, "last step of the run")->capture_default_str();
  app.add_option("--start", s.start,
                 "first step of the displacement and structure analysis (default: steps + 1, no analysis)");
  app.add_option("--rhob1", s.rhob1, "host density given to boundary and fixed atoms of species 1")
      ->default_str(fe::shortest_text(s.rhob1));
  app.add_option("--rhob2", s.rhob2, "host density given to boundary and fixed atoms of species 2")
      ->default_str(fe::shortest_text(s.rhob2));
  app.add_option("--pka", o.pka,
                 "point X,Y,Z in lattice units (box from -cells/2 to +cells/2); atom 1 is the site nearest to it "
                 "(default: the box centre)")
      ->expected(3)
      ->delimiter(',');
  app.add_flag("--force", o.force, "replace existing EAMVOK.DAT and STR.DAT");

  if (const int status = fetools::parse_command_line(app, argc, argv, PROGRAM); status >= 0) return status;
  if (!take_point(o)) return 1;
  try {
    fe::report_size_limit_as_error();
    fesetup::write_inputs(o.dir, s, o.force ? fe::Existing::Replace : fe::Existing::Refuse);
    for (const fesetup::Finding& w : fesetup::warnings(s))
      std::fprintf(stderr, "%s: warning: %s.\n", PROGRAM, w.text(option_name).c_str());
  } catch (const fesetup::SetupError& e) {
    std::fprintf(stderr, "%s: error: %s\n", PROGRAM, e.finding().text(option_name).c_str());
    return 1;
  } catch (const fesetup::InputsExist& e) {
    std::fprintf(stderr, "%s: error: %s; use --force to replace it\n", PROGRAM, e.what());
    return 1;
  } catch (const std::runtime_error& e) {  // FatalError and file system errors
    std::fprintf(stderr, "%s: error: %s\n", PROGRAM, e.what());
    return 1;
  }
  std::printf("%s\n", summary(o).c_str());
  return fetools::finish_standard_output(PROGRAM) ? 0 : 1;
}
