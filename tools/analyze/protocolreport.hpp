// The parts of the report page of a protocol run (a folder with
// PROTOCOL.DAT) that the fixed model's page has no counterpart of: its
// settings, its energy log's plots and its energy check; and the rows and
// words where the two differ.
#pragma once

#include <string>

#include "analyze/report.hpp"

namespace fea {

// Summary rows in place of the fixed model's steps and time step.
std::string protocol_summary_rows(const RunData& run);

// What a reader must know of the run's conditions; `launch` says how atom 1
// was launched ("with 1.45 keV along (0, 1, 1) (from PKA.DAT)").
std::string protocol_conditions(const RunData& run, const std::string& launch);

// Every setting of PROTOCOL.DAT, the energy check and the energy log's plots.
std::string protocol_sections(const RunData& run);

// The warning when total plus taken-out energy drifts past its limit, or "".
std::string energy_drift_warning(const RunData& run);

}  // namespace fea
