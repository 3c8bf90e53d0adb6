#include "core/outputs.hpp"

namespace fe {

void Outputs::flush_all() {
  for (OutFile* f : {&console, &energy_log, &kinetic_log, &msd_log, &ratio_log, &pair_distribution,
                     &structure_factor, &snapshot_log})
    if (f->opened()) f->flush();
}

void Outputs::close_all() {
  for (OutFile* f : {&console, &energy_log, &kinetic_log, &msd_log, &ratio_log, &pair_distribution,
                     &structure_factor, &snapshot_log})
    if (f->opened()) f->close();
}

}  // namespace fe
