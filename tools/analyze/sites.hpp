// The Wigner-Seitz analysis the run's defect snapshots use too
// (defects/sites.hpp), under the analysis tools' names.
#pragma once

#include "defects/sites.hpp"

namespace fea {

using fe::defects::Box;
using fe::defects::Defect;
using fe::defects::DefectSites;
using fe::defects::find_defects;
using fe::defects::is_bcc_lattice_vector;
using fe::defects::lattice_sites;
using fe::defects::NO_SITE;
using fe::defects::SiteGrid;
using fe::defects::starting_sites;
using fe::defects::Vec3;

}  // namespace fea
