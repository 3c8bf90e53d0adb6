#include "analyze/runfiles.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/error.hpp"
#include "core/state.hpp"
#include "driver/input.hpp"
#include "driver/run.hpp"

namespace fea {
namespace fs = std::filesystem;

RunInput read_run_input(const fs::path& dir) {
  fe::StatePtr s = fe::make_state();
  try {
    fe::read_parameters(*s, (dir / "EAMVOK.DAT").string());
    fe::read_structure(*s, (dir / "STR.DAT").string());
  } catch (const fe::FatalError& e) {
    throw AnalyzeError(e.what());
  }
  RunInput in;
  in.box = {s->BX, s->BY, s->BZ};
  in.dt = s->DT;
  in.nstep = s->NSTEP;
  in.nstart = s->NSTART;
  in.temp = s->TEMP;
  for (int i = 1; i <= s->N; ++i) {
    in.start.push_back({s->XREF[i], s->YREF[i], s->ZREF[i]});
    in.species.push_back(s->ITYPE[i]);
    in.cls.push_back(s->IMOB[i]);
  }
  return in;
}

namespace {

std::optional<std::string> slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads whitespace-separated numbers; the logs write non-finite values as
// NaN, Infinity and -Infinity, which strtod accepts as they are.
class NumberScanner {
 public:
  NumberScanner(const std::string& text, fs::path file) : p_(text.c_str()), file_(std::move(file)) {}

  bool next(double& value) {
    while (*p_ != '\0' && is_blank(*p_)) ++p_;
    if (*p_ == '\0') return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(p_, &end);
    if (end == p_ || (*end != '\0' && !is_blank(*end)))
      throw AnalyzeError(file_.string() + ": not a number near '" + std::string(p_, p_ + std::min<std::size_t>(20, std::strlen(p_))) + "'");
    p_ = end;
    return true;
  }

 private:
  const char* p_;
  fs::path file_;
};

// A real in the snapshot log's exponential form, whose exponent of three
// digits comes without the letter E ("0.1234567890+100").
double parse_log_real(std::string field, const fs::path& file, int line) {
  const auto first = field.find_first_not_of(' ');
  if (first == std::string::npos) throw AnalyzeError(file.string() + " line " + std::to_string(line) + ": empty field");
  field.erase(0, first);
  if (field.find_first_of("Ee") == std::string::npos) {
    const auto sign = field.find_last_of("+-");
    if (sign != std::string::npos && sign > 0) field.insert(sign, "E");
  }
  char* end = nullptr;
  const double v = std::strtod(field.c_str(), &end);
  if (end == field.c_str() || *end != '\0')
    throw AnalyzeError(file.string() + " line " + std::to_string(line) + ": not a number: '" + field + "'");
  return v;
}

int parse_log_int(const std::string& field, const fs::path& file, int line) {
  char* end = nullptr;
  const long v = std::strtol(field.c_str(), &end, 10);
  while (*end == ' ') ++end;
  if (end == field.c_str() || *end != '\0')
    throw AnalyzeError(file.string() + " line " + std::to_string(line) + ": not an integer: '" + field + "'");
  return static_cast<int>(v);
}

}  // namespace

std::optional<std::vector<std::vector<double>>> read_records(const fs::path& file, int width) {
  const auto text = slurp(file);
  if (!text) return std::nullopt;
  NumberScanner scan(*text, file);
  std::vector<std::vector<double>> records;
  std::vector<double> record;
  double v = 0.0;
  while (scan.next(v)) {
    record.push_back(v);
    if (static_cast<int>(record.size()) == width) {
      records.push_back(std::move(record));
      record.clear();
    }
  }
  if (!record.empty())
    throw AnalyzeError(file.string() + ": ends inside a record (" + std::to_string(record.size()) + " of " +
                       std::to_string(width) + " values)");
  return records;
}

std::optional<std::vector<SnapshotSummary>> read_snapshot_log(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::vector<SnapshotSummary> rows;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    if (line.size() < 88) throw AnalyzeError(file.string() + " line " + std::to_string(number) + ": shorter than 88 columns");
    SnapshotSummary r;
    r.step = parse_log_int(line.substr(1, 6), file, number);
    r.pka_velocity = {parse_log_real(line.substr(9, 20), file, number), parse_log_real(line.substr(31, 20), file, number),
                      parse_log_real(line.substr(53, 20), file, number)};
    r.ndfun = parse_log_int(line.substr(75, 6), file, number);
    r.ndfun2 = parse_log_int(line.substr(82, 6), file, number);
    rows.push_back(r);
  }
  return rows;
}

std::vector<Vec3> read_snapshot(const fs::path& file, std::size_t atoms) {
  const auto text = slurp(file);
  if (!text) throw AnalyzeError("cannot read " + file.string());
  NumberScanner scan(*text, file);
  std::vector<Vec3> pos(atoms);
  for (std::size_t i = 0; i < atoms; ++i) {
    double c[3];
    for (double& v : c)
      if (!scan.next(v))
        throw AnalyzeError(file.string() + ": ends after " + std::to_string(i) + " of " + std::to_string(atoms) + " atoms");
    pos[i] = {c[0], c[1], c[2]};
  }
  return pos;
}

std::string snapshot_file_name(int k) { return fe::snapshot_name(k); }

}  // namespace fea
