#include "integrate/stopping.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string_view>

#include "core/constants.hpp"
#include "core/error.hpp"
#include "core/numbers.hpp"

namespace fe {
namespace {

constexpr double IRON_Z = 26.0, IRON_U = 55.845;
constexpr double HELIUM_Z = 2.0, HELIUM_U = 4.0026;

[[noreturn]] void refuse(const std::string& file, int line, const std::string& what) {
  throw FatalError(file + " line " + std::to_string(line) + ": " + what);
}

double positive_field(const std::string& file, int line, std::string_view what, std::string_view text) {
  double v = 0.0;
  if (read_real(text, v) != NumberRead::Ok || !std::isfinite(v))
    refuse(file, line, std::string(what) + " '" + std::string(text) + "' is not a number");
  if (!(v > 0.0)) refuse(file, line, std::string(what) + " must be positive, found " + std::string(text));
  return v;
}

}  // namespace

StoppingTable read_stopping_table_text(const std::string& file_name, const std::string& text) {
  StoppingTable t;
  int previous_line = 0;
  for (const auto& [line_no, w] : commented_lines(text)) {
    if (w.size() != 2)
      refuse(file_name, line_no,
             "a line holds two numbers, the energy (eV) and the stopping power (eV/A); found " +
                 std::to_string(w.size()));
    const double e = positive_field(file_name, line_no, "the energy", w[0]);
    const double s = positive_field(file_name, line_no, "the stopping power", w[1]);
    if (!t.energy.empty() && !(e > t.energy.back()))
      refuse(file_name, line_no,
             "the energies must increase: " + std::string(w[0]) + " eV is not above the energy on line " +
                 std::to_string(previous_line));
    t.energy.push_back(e);
    t.stopping.push_back(s);
    previous_line = line_no;
  }
  if (t.energy.empty())
    throw FatalError(file_name + " line " + std::to_string(line_count(text)) +
                     ": the stopping table ends without a line of energy and stopping power");
  return t;
}

StoppingTable read_stopping_table_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw FatalError("cannot read the stopping table " + path);
  std::ostringstream all;
  all << f.rdbuf();
  if (f.bad()) throw FatalError("cannot read the stopping table " + path);
  return read_stopping_table_text(path, all.str());
}

double lindhard_coefficient(double z1, double m1, double z2) {
  const double screening = std::cbrt(z1 * z1) + std::cbrt(z2 * z2);
  return 1.212 * std::pow(z1, 7.0 / 6.0) * z2 / (std::pow(screening, 1.5) * std::sqrt(m1));
}

double iron_atomic_density(double a0) {
  return 2.0 / (a0 * a0 * a0);
}

ElectronicStopping ElectronicStopping::lindhard(double cutoff, double a0) {
  ElectronicStopping s;
  s.model_ = StoppingModel::Lindhard;
  s.cutoff_ = cutoff;
  s.iron_k_ = lindhard_coefficient(IRON_Z, IRON_U, IRON_Z) * iron_atomic_density(a0);
  s.helium_k_ = lindhard_coefficient(HELIUM_Z, HELIUM_U, IRON_Z) * iron_atomic_density(a0);
  return s;
}

ElectronicStopping ElectronicStopping::from_table(double cutoff, StoppingTable table) {
  ElectronicStopping s;
  s.model_ = StoppingModel::Table;
  s.cutoff_ = cutoff;
  s.table_ = std::move(table);
  return s;
}

double ElectronicStopping::power(std::int32_t species, double energy) const {
  if (model_ == StoppingModel::Off || !(energy > cutoff_)) return 0.0;
  if (model_ == StoppingModel::Lindhard) return (species == HELIUM ? helium_k_ : iron_k_) * std::sqrt(energy);
  const std::vector<double>& e = table_.energy;
  if (energy < e.front()) return 0.0;
  const auto above = std::upper_bound(e.begin(), e.end(), energy);
  if (above == e.end()) return table_.stopping.back();  // at the last energy itself
  const std::size_t k = static_cast<std::size_t>(above - e.begin()) - 1;
  const double f = (energy - e[k]) / (e[k + 1] - e[k]);
  return table_.stopping[k] + f * (table_.stopping[k + 1] - table_.stopping[k]);
}

double ElectronicStopping::beyond_table(double energy) const {
  if (model_ != StoppingModel::Table || !(energy > cutoff_) || energy <= table_.energy.back()) return 0.0;
  return table_.energy.back();
}

}  // namespace fe
