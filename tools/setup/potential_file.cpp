#include "setup/potential_file.hpp"

#include <filesystem>
#include <system_error>

#include "core/error.hpp"
#include "potential/builtin_setfl.hpp"
#include "potential/tabulated.hpp"
#include "setup/inputs.hpp"

namespace fesetup {

fe::SetflForm write_potential_file(const std::string& path, fe::Existing existing) {
  namespace fs = std::filesystem;
  const fe::SetflForm form = fe::setfl_form_of(path);
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(path, ec).type();
  if (type == fs::file_type::directory)
    throw fe::FatalError(path + " is a directory; only a file (or a link) in its place is replaced");
  // checked here for the message; the rename refuses it all the same
  if (existing == fe::Existing::Refuse && type != fs::file_type::not_found) throw InputsExist(path);
  fe::WholeFile file(path, existing);
  file.write(fe::setfl_text(fe::builtin_setfl_tables(form)));
  file.commit();
  return form;
}

}  // namespace fesetup
