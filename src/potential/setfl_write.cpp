#include "potential/setfl_write.hpp"

#include <cstdio>
#include <stdexcept>

namespace fe {
namespace {

constexpr int NUMBERS_PER_LINE = 5;

std::string number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

void require(bool holds, const std::string& what) {
  if (!holds) throw std::invalid_argument("setfl tables: " + what);
}

void check_shape(const SetflTables& t) {
  const std::size_t n = t.elements.size();
  require(n >= 1, "no element");
  for (const std::string& c : t.comments) require(c.find_first_of("\r\n") == std::string::npos, "a comment spans lines");
  for (const SetflElement& e : t.elements)
    require(!e.name.empty() && e.name.find_first_of(" \t\r\n") == std::string::npos &&
                !e.lattice.empty() && e.lattice.find_first_of(" \t\r\n") == std::string::npos,
            "an element name or lattice is empty or holds a blank");
  require(t.embedding.size() == n, "one embedding table per element");
  require(t.density.size() == (t.form == SetflForm::Alloy ? n : n * n), "the density tables of the form");
  require(t.r_phi.size() == n * (n + 1) / 2, "one pair table per pair of elements");
  for (const auto& f : t.embedding) require(static_cast<int>(f.size()) == t.nrho, "an embedding table of Nrho values");
  for (const auto& f : t.density) require(static_cast<int>(f.size()) == t.nr, "a density table of Nr values");
  for (const auto& f : t.r_phi) require(static_cast<int>(f.size()) == t.nr, "a pair table of Nr values");
}

void append_table(std::string& text, const std::vector<double>& values) {
  for (std::size_t k = 0; k < values.size(); ++k) {
    text += number(values[k]);
    const bool line_ends = (k + 1) % NUMBERS_PER_LINE == 0 || k + 1 == values.size();
    text += line_ends ? "\n" : " ";
  }
}

}  // namespace

std::string setfl_text(const SetflTables& t) {
  check_shape(t);
  const std::size_t n = t.elements.size();
  std::string text;
  for (const std::string& c : t.comments) text += c + "\n";
  text += std::to_string(n);
  for (const SetflElement& e : t.elements) text += " " + e.name;
  text += "\n" + std::to_string(t.nrho) + " " + number(t.drho) + " " + std::to_string(t.nr) + " " + number(t.dr) +
          " " + number(t.cutoff) + "\n";
  const std::size_t densities = t.form == SetflForm::Alloy ? 1 : n;
  for (std::size_t a = 0; a < n; ++a) {
    const SetflElement& e = t.elements[a];
    text += std::to_string(e.z) + " " + number(e.mass) + " " + number(e.lattice_constant) + " " + e.lattice + "\n";
    append_table(text, t.embedding[a]);
    for (std::size_t k = 0; k < densities; ++k) append_table(text, t.density[a * densities + k]);
  }
  for (const auto& pair : t.r_phi) append_table(text, pair);
  return text;
}

}  // namespace fe
