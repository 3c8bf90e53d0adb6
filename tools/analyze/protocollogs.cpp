#include "analyze/protocollogs.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>

#include "driver/protocol_run.hpp"
#include "driver/quench.hpp"

namespace fea {
namespace fs = std::filesystem;

namespace {

// The times of the log are written to nine digits: a time this close to
// the run's end is at its end.
constexpr double TIME_DIGITS = 1e-8;

std::vector<std::string_view> split_commas(std::string_view line) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t p = line.find(',');
    out.push_back(line.substr(0, p));
    if (p == std::string_view::npos) return out;
    line.remove_prefix(p + 1);
  }
}

// A field as the run writes it: a finite number and nothing else.
bool read_number(std::string_view text, double& v) {
  if (text.empty() || text.find_first_not_of("0123456789+-.Ee") != std::string_view::npos) return false;
  const std::string s(text);
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size() && std::isfinite(v);
}

std::string number_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

// A fault in a line: the line number and what is wrong.
struct LineFault {
  std::size_t line;
  std::string what;
};

// What a log's rows must satisfy, one after the other: "" or the fault.
using RowCheck = std::function<std::string(const std::vector<double>&, const std::vector<double>* previous)>;

struct CsvLog {
  std::vector<std::vector<double>> rows;  // the named columns' values, in the order asked for
  std::size_t lines = 0;                  // lines read, the header included
};

// Reads the CSV log `file`: its header must name every column in `columns`;
// every row has as many fields as the header, the named ones numbers that
// pass `check`. At most `most_rows` rows.
CsvLog read_csv_log(const fs::path& file, const std::vector<const char*>& columns, std::size_t most_rows,
                    const RowCheck& check, bool unfinished, std::vector<std::string>& warnings) {
  const std::string name = file.filename().string();
  std::ifstream in(file, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  if (!in && !in.eof()) throw AnalyzeError("cannot read " + name);
  const std::string text = all.str();

  CsvLog log;
  std::vector<std::size_t> field_of;  // the field of each named column
  std::size_t fields = 0;
  std::size_t pos = 0, line_no = 0;
  auto fail = [&](const LineFault& f, bool last_line) {
    const std::string where = name + " line " + std::to_string(f.line) + ": " + f.what;
    if (!(unfinished && last_line)) throw AnalyzeError(where);
    warnings.push_back(where + "; the run is unfinished, so this last line is left out");
  };
  while (pos < text.size()) {
    ++line_no;
    const std::size_t nl = text.find('\n', pos);
    const bool last_line = nl == std::string::npos || nl + 1 == text.size();
    std::string_view line(text.data() + pos, (nl == std::string::npos ? text.size() : nl) - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (nl == std::string::npos) {
      fail({line_no, "the line is cut short (it has no line end)"}, true);
      break;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string_view> parts = split_commas(line);
    if (line_no == 1) {
      for (const char* c : columns) {
        const auto at = std::find(parts.begin(), parts.end(), std::string_view(c));
        if (at == parts.end()) {
          fail({1, std::string("the header has no column ") + c}, false);
        }
        field_of.push_back(static_cast<std::size_t>(at - parts.begin()));
      }
      fields = parts.size();
      continue;
    }
    if (parts.size() != fields) {
      fail({line_no, std::to_string(parts.size()) + " fields where the header names " + std::to_string(fields)},
           last_line);
      break;
    }
    std::vector<double> values;
    std::string wrong;
    for (std::size_t k = 0; k < columns.size() && wrong.empty(); ++k) {
      double v = 0.0;
      if (read_number(parts[field_of[k]], v))
        values.push_back(v);
      else
        wrong = std::string(columns[k]) + " '" + std::string(parts[field_of[k]]) + "' is not a finite number";
    }
    if (wrong.empty() && log.rows.size() >= most_rows)
      wrong = "more rows than the " + std::to_string(most_rows) + " this run writes";
    if (wrong.empty()) wrong = check(values, log.rows.empty() ? nullptr : &log.rows.back());
    if (!wrong.empty()) {
      fail({line_no, wrong}, last_line);
      break;
    }
    log.rows.push_back(std::move(values));
    log.lines = line_no;
  }
  if (line_no == 0 && !unfinished) throw AnalyzeError(name + " line 1: the file is empty; it has no header");
  return log;
}

double end_ps(const RunInput& in) { return in.protocol->time; }

// A time of the run: not before `from` nor after its end, and not before
// the time of the row above (`previous`, if any).
std::string time_fault(double t, double from, std::optional<double> previous, const RunInput& in) {
  if (t < from || t > end_ps(in) * (1.0 + TIME_DIGITS))
    return "time " + number_text(t) + " ps lies outside the run, " + number_text(from) + " to " +
           number_text(end_ps(in)) + " ps";
  if (previous && t < *previous)
    return "time " + number_text(t) + " ps after " + number_text(*previous) + " ps: the rows are out of order";
  return "";
}

std::optional<double> column_above(const std::vector<double>* previous, std::size_t k) {
  return previous ? std::optional<double>((*previous)[k]) : std::nullopt;
}

bool taken(const fs::path& dir, std::string_view name, const RunInput& in, std::vector<std::string>& warnings) {
  if (belongs_to_run(dir, name, in, warnings)) return true;
  std::error_code ec;
  if (in.finished() && !fs::exists(fs::symlink_status(dir / name, ec)))
    warnings.push_back(std::string(name) + " is not there, though the run finished and a protocol run writes it");
  return false;
}

}  // namespace

int protocol_snapshot_bound(const fe::Protocol& p) {
  const double count = std::floor(p.time / p.snapshot * (1.0 + TIME_DIGITS));
  return count >= 1e9 ? 1000000000 : static_cast<int>(count);
}

std::optional<std::vector<EnergyRow>> read_energy_log(const fs::path& dir, const RunInput& in,
                                                      std::vector<std::string>& warnings) {
  const std::string_view name = fe::PROTOCOL_ENERGY_LOG;
  if (!taken(dir, name, in, warnings)) return std::nullopt;
  const RowCheck check = [&in](const std::vector<double>& r, const std::vector<double>* previous) -> std::string {
    if (const std::string t = time_fault(r[0], 0.0, column_above(previous, 0), in); !t.empty()) return t;
    if (r[1] < 0.0) return "temperature_K below zero, " + number_text(r[1]);
    if (r[3] < 0.0) return "kinetic_eV below zero, " + number_text(r[3]);
    if (r[7] < 0.0) return "fastest_atom_eV below zero, " + number_text(r[7]);
    return "";
  };
  // A row per output interval, the first at 0 and the last at the end.
  const double rows = std::ceil(in.protocol->time / in.protocol->output * (1.0 + TIME_DIGITS)) + 2.0;
  const CsvLog log = read_csv_log(dir / name,
                                  {"time_ps", "temperature_K", "potential_eV", "kinetic_eV", "total_eV", "taken_out_eV",
                                   "electronic_loss_eV", "fastest_atom_eV"},
                                  rows >= 1e9 ? 1000000000 : static_cast<std::size_t>(rows), check, !in.finished(),
                                  warnings);
  std::vector<EnergyRow> out;
  for (const auto& r : log.rows) out.push_back({r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]});
  if (in.finished()) {
    const std::string file(name);
    if (out.empty()) throw AnalyzeError(file + " line 2: the log has no rows, though the run finished");
    if (out.front().time_ps != 0.0)
      throw AnalyzeError(file + " line 2: the first row is at " + number_text(out.front().time_ps) +
                         " ps, not at the launch, 0 ps");
    if (out.back().time_ps < end_ps(in) * (1.0 - TIME_DIGITS))
      throw AnalyzeError(file + " line " + std::to_string(log.lines + 1) + ": the log ends at " +
                         number_text(out.back().time_ps) + " ps, short of the run's end at " +
                         number_text(end_ps(in)) + " ps");
  }
  return out;
}

std::optional<std::vector<SnapshotTime>> read_snapshot_times(const fs::path& dir, const RunInput& in,
                                                             std::vector<std::string>& warnings) {
  const std::string_view name = fe::PROTOCOL_SNAPSHOT_LOG;
  if (!taken(dir, name, in, warnings)) return std::nullopt;
  const RowCheck check = [&in](const std::vector<double>& r, const std::vector<double>* previous) -> std::string {
    const double step = r[0];
    if (step < 1.0 || step > 2147483647.0 || step != std::floor(step))
      return "step " + number_text(step) + " is not a step of the run";
    if (previous && step <= (*previous)[0])
      return "step " + number_text(step) + " after step " + number_text((*previous)[0]) + ": the rows are out of order";
    if (r[1] <= 0.0) return "time " + number_text(r[1]) + " ps: a snapshot comes after the launch";
    return time_fault(r[1], 0.0, column_above(previous, 1), in);
  };
  const CsvLog log = read_csv_log(dir / name, {"step", "time_ps"},
                                  static_cast<std::size_t>(protocol_snapshot_bound(*in.protocol)), check,
                                  !in.finished(), warnings);
  std::vector<SnapshotTime> out;
  for (const auto& r : log.rows) out.push_back({static_cast<int>(r[0]), r[1]});
  return out;
}

std::optional<QuenchSummary> read_quench_log(const fs::path& dir, const RunInput& in,
                                             std::vector<std::string>& warnings) {
  const std::string_view name = fe::QUENCH_LOG;
  if (!in.finished() || !in.protocol || !in.protocol->quench || !belongs_to_run(dir, name, in, warnings))
    return std::nullopt;
  const RowCheck check = [](const std::vector<double>& r, const std::vector<double>* previous) -> std::string {
    const double want = previous ? (*previous)[0] + 1.0 : 0.0;
    if (r[0] != want) return "step " + number_text(r[0]) + " where step " + number_text(want) + " comes next";
    if (r[2] < 0.0) return "largest_force_eV_per_A below zero, " + number_text(r[2]);
    return "";
  };
  const CsvLog log = read_csv_log(dir / name, {"step", "potential_eV", "largest_force_eV_per_A"},
                                  static_cast<std::size_t>(in.protocol->quench_steps) + 1, check, false, warnings);
  if (log.rows.empty()) throw AnalyzeError(std::string(name) + " line 2: the log has no rows");
  QuenchSummary q;
  q.steps = static_cast<long long>(log.rows.back()[0]);
  q.energy_before = log.rows.front()[1];
  q.energy_after = log.rows.back()[1];
  q.largest_force = log.rows.back()[2];
  q.tolerance = in.protocol->quench_force;
  return q;
}

double kept_energy(const EnergyRow& r) { return (r.total + r.taken_out) + r.electronic_loss; }

EnergyHealth energy_health(const std::vector<EnergyRow>& rows, const RunInput& in) {
  EnergyHealth h;
  h.knock_on = in.protocol && in.protocol->launch && in.knock_on_energy > 0.0;
  h.limit = h.knock_on ? 1e-3 * in.knock_on_energy : 1e-5 * static_cast<double>(in.start.size());
  if (rows.empty()) return h;
  const double start = rows.front().total;
  for (const EnergyRow& r : rows) h.largest_drift = std::max(h.largest_drift, std::fabs(kept_energy(r) - start));
  h.final_drift = kept_energy(rows.back()) - start;
  return h;
}

std::string drift_text(const EnergyHealth& h, const RunInput& in) {
  char buf[256];
  if (h.knock_on)
    std::snprintf(buf, sizeof buf, "%.4g eV, %.4g %% of the knock-on energy (limit 0.1 %%, %.4g eV)", h.largest_drift,
                  100.0 * h.largest_drift / in.knock_on_energy, h.limit);
  else
    std::snprintf(buf, sizeof buf, "%.4g eV, %.4g eV per atom (limit 1e-05 eV per atom, %.4g eV)", h.largest_drift,
                  h.largest_drift / static_cast<double>(in.start.size()), h.limit);
  return buf;
}

}  // namespace fea
