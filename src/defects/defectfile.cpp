#include "defects/defectfile.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "core/error.hpp"
#include "core/numbers.hpp"
#include "core/records.hpp"

namespace fe::defects {
namespace {


// The shortest text that reads back as the same double.
std::string exact_text(double v) {
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// A coordinate as the full snapshot prints it, without the field's padding.
std::string coordinate_text(double v) {
  std::string field;
  append_real_field(field, v);
  const std::size_t first = field.find_first_not_of(' ');
  return field.substr(first, field.find_last_not_of(' ') + 1 - first);
}

void append_row(std::string& out, const char* species, const Vec3& p, const char* kind, std::size_t atom,
                std::string_view eol) {
  out += species;
  for (const double c : {p.x, p.y, p.z}) out += " " + coordinate_text(c);
  out += std::string(" ") + kind + " " + std::to_string(atom + 1);
  out += eol;
}

class FileReader {
 public:
  FileReader(const std::string& name, const std::string& text) : name_(name), in_(text) {}
  // The next line without its line end; fails at the end of the file.
  std::string next(const char* what) {
    std::string line;
    if (!std::getline(in_, line)) fail_at(line_ + 1, std::string("the file ends where ") + what + " should be");
    ++line_;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  [[noreturn]] void fail(const std::string& what) const { fail_at(line_, what); }
  bool at_end() {
    std::string rest;
    while (std::getline(in_, rest))
      if (rest.find_first_not_of(" \t\r") != std::string::npos) return false;
    return true;
  }

 private:
  [[noreturn]] void fail_at(int line, const std::string& what) const {
    throw FatalError(name_ + " line " + std::to_string(line) + ": " + what);
  }
  std::string name_;
  std::istringstream in_;
  int line_ = 0;
};

std::size_t count_of(const FileReader& r, std::string_view text, const std::string& what) {
  std::size_t v = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size())
    r.fail(what + " '" + std::string(text) + "' is not a count");
  return v;
}

// The key=value entries of the header line; a value may be in quotes.
std::map<std::string, std::string> header_entries(const FileReader& r, const std::string& line) {
  std::map<std::string, std::string> entries;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i == line.size()) break;
    const std::size_t eq = line.find('=', i);
    if (eq == std::string::npos) r.fail("'" + line.substr(i) + "' in the header is not key=value");
    const std::string key = line.substr(i, eq - i);
    std::size_t end;
    std::string value;
    if (eq + 1 < line.size() && line[eq + 1] == '"') {
      end = line.find('"', eq + 2);
      if (end == std::string::npos) r.fail("the header's " + key + " has no closing quote");
      value = line.substr(eq + 2, end - eq - 2);
      ++end;
    } else {
      end = line.find(' ', eq);
      if (end == std::string::npos) end = line.size();
      value = line.substr(eq + 1, end - eq - 1);
    }
    entries[key] = value;
    i = end;
  }
  return entries;
}

double coordinate(const FileReader& r, std::string_view text) {
  const std::string s(text);
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || end == s.c_str() || !std::isfinite(v))
    r.fail("'" + s + "' is not a finite coordinate");
  return v;
}

}  // namespace

double printed_value(double v) { return std::strtod(coordinate_text(v).c_str(), nullptr); }

std::string defect_snapshot_text(const DefectSites& d, const std::vector<Vec3>& sites,
                                 const std::vector<std::size_t>& site_atom, const std::vector<bool>& helium,
                                 const Box& box, std::int64_t step, double time_ps, std::size_t atoms,
                                 std::string_view eol) {
  auto species = [&helium](std::size_t a) { return a < helium.size() && helium[a] ? "He" : "Fe"; };
  char time[32];
  std::snprintf(time, sizeof time, "%.9g", time_ps);
  std::string t = std::to_string(d.vacancies.size() + d.interstitials.size() + d.displaced.size());
  t += eol;
  t += "Lattice=\"" + exact_text(2.0 * box.hx) + " 0 0 0 " + exact_text(2.0 * box.hy) + " 0 0 0 " +
       exact_text(2.0 * box.hz) + "\" Origin=\"" + exact_text(-box.hx) + " " + exact_text(-box.hy) + " " +
       exact_text(-box.hz) + "\" pbc=\"T T T\" Properties=species:S:1:pos:R:3:kind:S:1:index:I:1 Time=" + time +
       " Time_unit=ps Step=" + std::to_string(step) + " atoms=" + std::to_string(atoms) +
       " vacancies=" + std::to_string(d.vacancies.size()) + " interstitials=" + std::to_string(d.interstitials.size()) +
       " displaced=" + std::to_string(d.displaced.size()) + " helium_on_sites=" + std::to_string(d.helium_on_sites) +
       " helium_between_sites=" + std::to_string(d.helium_between_sites);
  t += eol;
  for (const Defect& v : d.vacancies) append_row(t, "X", sites[v.index], "vacancy", site_atom[v.index], eol);
  for (const Defect& i : d.interstitials) append_row(t, species(i.index), i.position, "interstitial", i.index, eol);
  for (const Defect& m : d.displaced) append_row(t, species(m.index), m.position, "displaced", m.index, eol);
  return t;
}

DefectSnapshot read_defect_snapshot(const std::string& file_name, const std::string& text, std::size_t atoms) {
  FileReader r(file_name, text);
  const std::string count_line = r.next("the count of rows");
  const std::vector<std::string_view> first = fe::line_words(count_line);
  if (first.size() != 1) r.fail("the first line must hold the count of rows alone");
  const std::size_t rows = count_of(r, first[0], "the count of rows");
  const std::map<std::string, std::string> header = header_entries(r, r.next("the header line"));
  auto entry = [&](const char* key) -> const std::string& {
    const auto it = header.find(key);
    if (it == header.end()) r.fail(std::string("the header has no ") + key);
    return it->second;
  };
  DefectSnapshot s;
  const std::string& step = entry("Step");
  const auto res = std::from_chars(step.data(), step.data() + step.size(), s.step);
  if (res.ec != std::errc() || res.ptr != step.data() + step.size() || s.step < 0)
    r.fail("Step '" + step + "' is not a step number");
  s.time_ps = coordinate(r, entry("Time"));
  s.atoms = count_of(r, entry("atoms"), "atoms");
  if (s.atoms != atoms)
    r.fail("the header gives " + std::to_string(s.atoms) + " atoms, the run has " + std::to_string(atoms));
  const std::size_t vacancies = count_of(r, entry("vacancies"), "vacancies");
  const std::size_t interstitials = count_of(r, entry("interstitials"), "interstitials");
  const std::size_t displaced = count_of(r, entry("displaced"), "displaced");
  s.helium_on_sites = count_of(r, entry("helium_on_sites"), "helium_on_sites");
  s.helium_between_sites = count_of(r, entry("helium_between_sites"), "helium_between_sites");
  if (vacancies + interstitials + displaced != rows)
    r.fail("the header's counts add up to " + std::to_string(vacancies + interstitials + displaced) + ", not the " +
           std::to_string(rows) + " rows of the first line");
  // Rows come kind by kind, in this order.
  const struct {
    const char* kind;
    std::size_t count;
  } kinds[] = {{"vacancy", vacancies}, {"interstitial", interstitials}, {"displaced", displaced}};
  for (const auto& [kind, count] : kinds)
    for (std::size_t n = 0; n < count; ++n) {
      const std::string line = r.next((std::string("a ") + kind + " row").c_str());
      const std::vector<std::string_view> w = fe::line_words(line);
      if (w.size() != 6 || w[4] != kind)
        r.fail(std::string("expected a ") + kind + " row: species x y z " + kind + " atom");
      const std::size_t atom = count_of(r, w[5], "the atom number");
      if (atom < 1 || atom > atoms)
        r.fail("atom " + std::string(w[5]) + " is not one of the run's " + std::to_string(atoms) + " atoms");
      const Vec3 p{coordinate(r, w[1]), coordinate(r, w[2]), coordinate(r, w[3])};
      if (w[4] == "vacancy")
        s.vacancy_atoms.push_back(atom - 1);
      else
        (w[4] == "interstitial" ? s.interstitials : s.displaced).push_back({atom - 1, p});
    }
  if (!r.at_end()) r.fail("more rows than the header counts");
  return s;
}

}  // namespace fe::defects
