#include "potential/tabulated.hpp"

#include <algorithm>

#include "core/error.hpp"

namespace fe {

namespace {
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
}  // namespace

SetflForm setfl_form_of(const std::string& path) {
  if (ends_with(path, ".eam.fs")) return SetflForm::Fs;
  if (ends_with(path, ".eam.alloy")) return SetflForm::Alloy;
  throw FatalError("the potential file " + path +
                   " is not named as a setfl file: its name must end in .eam.fs (eam/fs, a density table per pair "
                   "of elements) or .eam.alloy (eam/alloy, one per element), which says how to read it");
}

std::vector<std::string> element_names(const std::string& list, const std::string& what) {
  std::vector<std::string> names;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = list.find(',', from);
    const std::string name = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    if (name.empty() || name.find_first_of(" \t") != std::string::npos)
      throw FatalError(what + ": '" + list + "' is not a list of element names such as Fe,He");
    names.push_back(name);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return names;
}

TabulatedPotential TabulatedPotential::load(const std::string& path, const std::vector<std::string>& names) {
  return map(SetflPotential::read_file(path, setfl_form_of(path)), path, names);
}

TabulatedPotential TabulatedPotential::map(SetflPotential file, const std::string& file_name,
                                           const std::vector<std::string>& names) {
  if (names.empty()) throw FatalError("no element named for the species of " + file_name);
  TabulatedPotential t;
  t.element_.push_back(-1);
  t.mass_.push_back(0.0);
  const auto& elements = file.elements();
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (std::find(names.begin(), names.begin() + static_cast<long>(k), names[k]) != names.begin() + static_cast<long>(k))
      throw FatalError("the element " + names[k] + " is named twice for the species of " + file_name);
    const auto at = std::find_if(elements.begin(), elements.end(),
                                 [&](const SetflElement& e) { return e.name == names[k]; });
    if (at == elements.end()) {
      std::string have;
      for (const auto& e : elements) have += (have.empty() ? "" : ",") + e.name;
      throw FatalError(file_name + " has no element " + names[k] + " (it has " + have + ")");
    }
    t.element_.push_back(static_cast<int>(at - elements.begin()));
    t.mass_.push_back(at->mass * GRAMS_PER_ATOMIC_MASS_UNIT);
  }
  t.file_ = std::move(file);
  for (std::size_t from = 1; from < t.element_.size(); ++from)
    for (std::size_t at = 1; at < t.element_.size(); ++at)
      t.density_reach_ = std::max(t.density_reach_, t.file_.density_table(t.element_[from], t.element_[at]).zero_from());
  t.density_reach_ = std::min(t.density_reach_, t.file_.cutoff());
  t.file_name_ = file_name;
  t.names_ = names;
  return t;
}

}  // namespace fe
