#include "analyze/runfiles.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>

#include "analyze/logread.hpp"
#include "analyze/protocollogs.hpp"
#include "core/error.hpp"
#include "core/fileio.hpp"
#include "core/runfolder.hpp"
#include "core/state.hpp"
#include "driver/input.hpp"
#include "driver/lattice.hpp"
#include "driver/protocol_run.hpp"
#include "driver/quench.hpp"

namespace fea {
namespace fs = std::filesystem;

namespace {

constexpr int SHELLS = 100;                    // lines of the pair distribution
constexpr int MULTIPLE_EVALUATED_TWICE = fe::RESTART_EVERY;  // a thermal restart evaluates its step twice

bool older(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

timespec written_at(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0)
    throw AnalyzeError("cannot read " + file.filename().string() + ": " + std::strerror(errno));
  return st.st_mtim;
}

int last_step(const RunInput& in) { return std::max(in.nstep, 0); }
bool analysis_on(const RunInput& in) { return in.nstart <= in.nstep && in.nstep >= 0; }
int first_analysed_step(const RunInput& in) { return std::max(in.nstart, 0); }
// How often the last step is evaluated: twice when a thermal restart falls on it.
int evaluations_of_last_step(const RunInput& in) { return last_step(in) % MULTIPLE_EVALUATED_TWICE == 0 ? 2 : 1; }

std::size_t analysed_records(const RunInput& in) {
  const long long first = first_analysed_step(in), last = last_step(in);
  const long long restarts = last / MULTIPLE_EVALUATED_TWICE - (first == 0 ? -1 : (first - 1) / MULTIPLE_EVALUATED_TWICE);
  return static_cast<std::size_t>(last - first + 1 + restarts);
}

bool is_analysis_file(std::string_view name) {
  return name == fe::MSD_LOG || name == fe::RATIO_LOG || name == fe::PAIR_DISTRIBUTION_LOG ||
         name == fe::STRUCTURE_FACTOR_LOG;
}

// Why the run's settings do not write this file, or "" when they do.
std::string not_written_because(std::string_view name, const RunInput& in) {
  const bool protocol_log = name == fe::PROTOCOL_ENERGY_LOG || name == fe::PROTOCOL_SNAPSHOT_LOG;
  if (is_quench_output(name)) {
    if (!in.protocol) return "only a protocol run writes it, and the folder has no " + std::string(fe::PROTOCOL_FILE_NAME);
    if (!in.protocol->quench) return "the run's protocol asks for no quench (quench no)";
    return "";
  }
  if (in.protocol) {
    const bool fixed_log = std::find(fe::LOG_FILES.begin(), fe::LOG_FILES.end(), name) != fe::LOG_FILES.end();
    if (fixed_log && name != fe::SNAPSHOT_LOG)
      return "a protocol run (" + std::string(fe::PROTOCOL_FILE_NAME) + ") does not write it";
    return "";
  }
  if (protocol_log) return "only a protocol run writes it, and the folder has no " + std::string(fe::PROTOCOL_FILE_NAME);
  if (is_analysis_file(name) && !analysis_on(in))
    return "the run's analysis is off (its first analysed step, " + std::to_string(in.nstart) +
           ", lies past its last step, " + std::to_string(in.nstep) + ")";
  if (name == fe::SNAPSHOT_LOG && fe::snapshot_count(in.nstep) == 0)
    return "the run writes no snapshots (" + std::to_string(in.nstep) + " steps)";
  return "";
}

// The summary line of a snapshot: step, the velocity of atom 1, two counts.
LineFormat summary_line() {
  return {{Field::Blank, 1},   {Field::Step, 6},    {Field::Blank, 2}, {Field::LogReal, 20},
          {Field::Blank, 2},   {Field::LogReal, 20}, {Field::Blank, 2}, {Field::LogReal, 20},
          {Field::Blank, 2},   {Field::Int, 6},     {Field::Blank, 1}, {Field::Int, 6}};
}

// A record check: the values from the k-th on are sums of squares or
// counts, never below zero.
std::function<std::string(const std::vector<double>&)> none_below_zero(std::size_t k, const char* what) {
  return [k, what](const std::vector<double>& r) -> std::string {
    for (std::size_t i = k; i < r.size(); ++i)
      if (r[i] < 0.0) return std::string(what) + " below zero, " + fe::shortest_text(r[i]);
    return "";
  };
}

// A snapshot log line: the two displaced-atom counts lie between none and
// every atom.
std::function<std::string(const std::vector<double>&)> counts_of_atoms(std::size_t atoms) {
  return [atoms](const std::vector<double>& r) -> std::string {
    for (std::size_t i = 4; i < 6; ++i)
      if (r[i] < 0.0 || r[i] > static_cast<double>(atoms))
        return "a count of displaced atoms, " + fe::shortest_text(r[i]) + ", outside 0 to the run's " +
               std::to_string(atoms) + " atoms";
    return "";
  };
}

// Every log of a finished run holds all the records its settings write, up
// to its last step; an unfinished run's hold fewer (read_log takes that).
LogSpec log_spec(std::string_view name, const RunInput& in) {
  LogSpec spec;
  spec.last_step = last_step(in);
  spec.first_step = first_analysed_step(in);
  spec.exact = true;
  if (name == fe::ENERGY_LOG || name == fe::KINETIC_LOG) {
    spec.record = name == fe::ENERGY_LOG ? std::vector<LineFormat>{list_line("IR")}
                                         : std::vector<LineFormat>{list_line("IRR"), list_line("R")};
    spec.order = StepOrder::EveryStep;
    spec.records = static_cast<std::size_t>(last_step(in)) + 1;
    if (name == fe::KINETIC_LOG) spec.check = none_below_zero(1, "a kinetic energy");
  } else if (name == fe::MSD_LOG || name == fe::RATIO_LOG) {
    // the ratio is 0/0, written NaN, where a thermal start has just set
    // every displacement to zero
    spec.record = name == fe::MSD_LOG ? std::vector<LineFormat>{list_line("IRR"), list_line("R")}
                                      : std::vector<LineFormat>{list_line("IN")};
    spec.order = StepOrder::AnalysedSteps;
    spec.records = analysed_records(in);
    if (name == fe::MSD_LOG) spec.check = none_below_zero(1, "a mean squared displacement");
  } else if (name == fe::PAIR_DISTRIBUTION_LOG || name == fe::STRUCTURE_FACTOR_LOG) {
    spec.record = {list_line("RR")};
    spec.records = static_cast<std::size_t>((name == fe::PAIR_DISTRIBUTION_LOG ? SHELLS : 1) * evaluations_of_last_step(in));
    spec.check = none_below_zero(0, name == fe::PAIR_DISTRIBUTION_LOG ? "a shell radius or pair density"
                                                                      : "a temperature or structure factor");
  } else if (name == fe::SNAPSHOT_LOG && in.protocol) {
    spec.record = {summary_line()};
    spec.order = StepOrder::Increasing;
    spec.last_step = std::numeric_limits<int>::max();
    spec.records = static_cast<std::size_t>(protocol_snapshot_bound(*in.protocol));
    spec.exact = false;  // the count follows the adaptive step; checked against the snapshot times
    spec.check = counts_of_atoms(in.start.size());
  } else if (name == fe::SNAPSHOT_LOG) {
    spec.record = {summary_line()};
    spec.order = StepOrder::Snapshots;
    spec.records = static_cast<std::size_t>(fe::snapshot_count(in.nstep));
    spec.check = counts_of_atoms(in.start.size());
  } else {
    throw AnalyzeError("internal error: no layout for " + std::string(name));
  }
  return spec;
}

// A snapshot position: the run wraps every atom into its box each step, so
// one more than a box edge outside it is no position of the run (and would
// defeat the nearest-image arithmetic).
std::function<std::string(const std::vector<double>&)> inside_reach_of_box(const Box& box) {
  return [box](const std::vector<double>& r) -> std::string {
    const double half[3] = {box.hx, box.hy, box.hz};
    for (int a = 0; a < 3; ++a)
      if (std::fabs(r[a]) > 3.0 * half[a])
        return std::string(1, "xyz"[a]) + " = " + fe::shortest_text(r[a]) +
               " A lies more than a box edge outside the box, which spans -" + fe::shortest_text(half[a]) + " to " +
               fe::shortest_text(half[a]) + " A";
    return "";
  };
}

// "EAMVOK.DAT, STR.DAT and PKA.DAT": the input files the run read.
std::string input_names(const RunInput& in) {
  std::vector<std::string> names = {std::string(fe::PARAMETER_FILE), std::string(fe::STRUCTURE_FILE)};
  if (in.knock_on_file) names.emplace_back(fe::KNOCK_ON_FILE);
  if (in.protocol) names.emplace_back(fe::PROTOCOL_FILE_NAME);
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

}  // namespace

bool is_quench_output(std::string_view name) { return name == fe::QUENCHED_STRUCTURE || name == fe::QUENCH_LOG; }

RunInput read_run_input(const fs::path& dir) {
  fe::StatePtr s = fe::make_state();
  const fs::path params = dir / fe::PARAMETER_FILE, structure = dir / fe::STRUCTURE_FILE;
  const fs::path knock_on = dir / fe::KNOCK_ON_FILE, protocol = dir / fe::PROTOCOL_FILE_NAME;
  RunInput in;
  try {
    fe::read_parameters(*s, params.string());
    fe::read_structure(*s, structure.string());
    in.knock_on_energy = fe::usual_launch_energy();
    if (const std::optional<fe::KnockOn> k = fe::read_knock_on(knock_on.string())) {
      in.knock_on_file = true;
      in.knock_on_energy = k->energy;
      in.knock_on_direction = k->direction;
      in.random_start = k->seed;
    }
    if (exists(fs::symlink_status(protocol))) {
      in.protocol = fe::read_protocol_file(protocol.string());
      fe::apply_protocol_lattice(*s, *in.protocol, protocol.string());  // the run's sites and box
    }
  } catch (const fe::FatalError& e) {
    throw AnalyzeError(e.what());
  }
  in.box = {s->par.BX, s->par.BY, s->par.BZ};
  in.a0 = s->par.A0;
  in.dt = s->par.DT;
  in.nstep = s->par.NSTEP;
  in.nstart = s->par.NSTART;
  in.temp = s->par.TEMP;
  for (int i = 1; i <= s->atoms.N; ++i) {
    in.start.push_back({s->atoms.XREF[i], s->atoms.YREF[i], s->atoms.ZREF[i]});
    in.species.push_back(s->atoms.ITYPE[i]);
    in.cls.push_back(s->atoms.IMOB[i]);
  }
  std::vector<fs::path> inputs = {params, structure};
  if (in.knock_on_file) inputs.push_back(knock_on);
  if (in.protocol) inputs.push_back(protocol);
  // the potential file counts when it is there (the analysis does not read it)
  if (in.protocol && in.protocol->potential_file() && fs::exists(dir / in.protocol->potential))
    inputs.push_back(dir / in.protocol->potential);
  for (const fs::path& input : inputs)
    if (const timespec t = written_at(input); older(in.inputs_written, t)) in.inputs_written = t;
  return in;
}

bool belongs_to_run(const fs::path& dir, std::string_view name, const RunInput& in, std::vector<std::string>& warnings) {
  const fs::path file = dir / name;
  const std::string shown(name);
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return false;
  if (::stat(file.c_str(), &st) != 0) {
    warnings.push_back(shown + " is a link to nothing; left out");
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    warnings.push_back(shown + " is " + fe::file_kind(st.st_mode) + ", not a regular file; left out");
    return false;
  }
  if (const std::string why = not_written_because(name, in); !why.empty()) {
    warnings.push_back(shown + " is not from the run the input files describe: " + why + "; left out");
    return false;
  }
  // The quench follows the final structure: its files are the run's when
  // written after it, never before.
  if (in.finished_written && is_quench_output(name) && older(st.st_mtim, *in.finished_written)) {
    warnings.push_back(shown + " is older than " + std::string(fe::FINAL_STRUCTURE) +
                       ", which the run writes before its quench, so it is not from the run that finished there; "
                       "left out");
    return false;
  }
  if (in.finished_written && name != fe::FINAL_STRUCTURE && !is_quench_output(name) &&
      older(*in.finished_written, st.st_mtim)) {
    warnings.push_back(shown + " is newer than " + std::string(fe::FINAL_STRUCTURE) +
                       ", which the run writes after all its other files, so it is not from the run that finished "
                       "there; left out");
    return false;
  }
  if (older(st.st_mtim, in.inputs_written)) {
    warnings.push_back(shown + " is older than the input files " + input_names(in) +
                       ", so it is not from the run they describe; left out");
    return false;
  }
  return true;
}

bool mark_finished(const fs::path& dir, RunInput& in, std::vector<std::string>& warnings) {
  in.finished_written.reset();
  if (!belongs_to_run(dir, fe::FINAL_STRUCTURE, in, warnings)) return false;
  in.finished_written = written_at(dir / fe::FINAL_STRUCTURE);
  return true;
}

std::optional<Records> read_run_log(const fs::path& dir, std::string_view name, const RunInput& in,
                                    std::vector<std::string>& warnings) {
  if (!belongs_to_run(dir, name, in, warnings)) {
    std::error_code ec;
    if (in.finished() && !fs::exists(fs::symlink_status(dir / name, ec)) && not_written_because(name, in).empty())
      warnings.push_back(std::string(name) + " is not there, though the run finished and its settings write it");
    return std::nullopt;
  }
  LogContents log = read_log(dir / name, log_spec(name, in), !in.finished());
  if (!log.warning.empty()) warnings.push_back(log.warning);
  return std::move(log.records);
}

double final_potential_energy(const fs::path& dir) {
  std::vector<std::string> warnings;
  RunInput in = read_run_input(dir);
  if (!mark_finished(dir, in, warnings))
    throw AnalyzeError("the run has not finished (no " + std::string(fe::FINAL_STRUCTURE) + " of it)" +
                       (warnings.empty() ? "" : ": " + warnings.front()));
  if (in.protocol) {
    const std::optional<std::vector<EnergyRow>> rows = read_energy_log(dir, in, warnings);
    if (!rows) throw AnalyzeError(std::string(fe::PROTOCOL_ENERGY_LOG) + ": " + (warnings.empty() ? "not there" : warnings.front()));
    return rows->back().potential;  // a finished run's log reaches its end, so never empty
  }
  const std::optional<Records> log = read_run_log(dir, fe::ENERGY_LOG, in, warnings);
  if (!log)
    throw AnalyzeError(std::string(fe::ENERGY_LOG) + ": " + (warnings.empty() ? "not there" : warnings.front()));
  return log->back()[1];  // a finished run's log is complete, so never empty
}

std::vector<SnapshotSummary> snapshot_summaries(const Records& log) {
  std::vector<SnapshotSummary> rows;
  for (const auto& r : log)
    rows.push_back({static_cast<int>(r[0]), {r[1], r[2], r[3]}, static_cast<int>(r[4]), static_cast<int>(r[5])});
  return rows;
}

int snapshots_written(const RunInput& in) {
  return in.protocol ? protocol_snapshot_bound(*in.protocol) : fe::snapshot_count(in.nstep);
}

bool defect_snapshots(const RunInput& in) {
  return in.protocol && in.protocol->snapshot_form == fe::SnapshotForm::Defects;
}

std::string run_snapshot_name(const RunInput& in, int k) {
  return defect_snapshots(in) ? fe::defects::defect_snapshot_name(k) : fe::snapshot_name(k);
}

std::vector<int> run_snapshots(const fs::path& dir, const RunInput& in, std::vector<std::string>& warnings) {
  std::error_code ec;
  fs::directory_iterator listing(dir, ec);
  if (ec) throw AnalyzeError("cannot list " + dir.string() + ": " + ec.message());
  std::set<long long> numbers;
  for (const auto& entry : listing)
    if (const long long k = defect_snapshots(in) ? fe::defects::defect_snapshot_number(entry.path().filename().string())
                                                 : fe::snapshot_number(entry.path().filename().string());
        k > 0)
      numbers.insert(k);

  const int count = snapshots_written(in);
  std::vector<std::string> beyond, after_gap;
  std::vector<int> taken;
  for (const long long k : numbers) {
    const std::string name = run_snapshot_name(in, static_cast<int>(k));
    if (k > count) {
      beyond.push_back(name);
    } else if (belongs_to_run(dir, name, in, warnings)) {
      if (k == static_cast<long long>(taken.size()) + 1)
        taken.push_back(static_cast<int>(k));
      else
        after_gap.push_back(name);
    }
  }
  if (!beyond.empty())
    warnings.push_back(fe::name_list(dir.string(), beyond) + (beyond.size() == 1 ? " lies" : " lie") +
                       " beyond the " + (in.protocol ? "end" : "last step") + " of the run the input files describe (" +
                       (in.protocol ? fe::shortest_text(in.protocol->time) + " ps with one every " +
                                          fe::shortest_text(in.protocol->snapshot) + " ps give "
                                    : std::to_string(in.nstep) + " steps give ") +
                       std::to_string(count) + " snapshots); left out");
  if (!after_gap.empty())
    warnings.push_back(fe::name_list(dir.string(), after_gap) + " left out: snapshots are taken in order up to the "
                       "first one missing or left out, " + run_snapshot_name(in, static_cast<int>(taken.size()) + 1));
  return taken;
}

std::vector<Vec3> read_snapshot(const fs::path& file, const RunInput& in) {
  const std::size_t atoms = in.start.size();
  LogSpec spec;
  spec.record = {list_line("RRR")};
  spec.records = atoms;
  spec.exact = true;
  spec.noun = "atoms";
  spec.check = inside_reach_of_box(in.box);
  const LogContents snap = read_log(file, spec, false);
  std::vector<Vec3> pos;
  pos.reserve(atoms);
  for (const auto& r : snap.records) pos.push_back({r[0], r[1], r[2]});
  return pos;
}

fe::defects::DefectSnapshot read_defect_snapshot_file(const fs::path& file, const RunInput& in) {
  const std::string name = file.filename().string();
  std::string text;
  try {
    const int fd = fe::open_regular_input(file.string(), name);
    const int err = fe::read_all(fd, text);
    ::close(fd);
    if (err != 0) throw AnalyzeError("cannot read " + name + ": " + std::strerror(err));
  } catch (const fe::FatalError& e) {
    throw AnalyzeError(e.what());
  }
  fe::defects::DefectSnapshot snap;
  try {
    snap = fe::defects::read_defect_snapshot(name, text, in.start.size());
  } catch (const fe::FatalError& e) {
    throw AnalyzeError(e.what());
  }
  const auto reach = inside_reach_of_box(in.box);
  for (const auto* defects : {&snap.interstitials, &snap.displaced})
    for (const Defect& d : *defects)
      if (const std::string why = reach({d.position.x, d.position.y, d.position.z}); !why.empty())
        throw AnalyzeError(name + ": atom " + std::to_string(d.index + 1) + ": " + why);
  return snap;
}

}  // namespace fea
