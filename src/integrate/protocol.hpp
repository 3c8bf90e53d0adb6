// The cascade protocol: an opt-in run that follows the field's usual
// practice, in place of the fixed model, whenever the protocol file
// PROTOCOL.DAT is in the run folder (fecascade-setup --protocol writes it).
// Without the file nothing about a run changes.
//
// The file holds one setting per line, in any order, each once:
//   <name> <value> [<unit>]
// with the unit written out where the setting has one (as a check that the
// reader and the writer mean the same unit); '#' starts a comment, blank
// lines are skipped. Every setting must be there, but for those added
// later, which older files lack: the electronic stopping's (off then) and
// the snapshot form (full then, as those runs wrote), the potential
// (built in then). An
// unknown name, a second line for one setting, a value that is not of its
// form or out of range, or a unit other than the setting's is refused with
// the file and the line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/constants.hpp"
#include "integrate/stopping.hpp"

namespace fe {

inline constexpr const char* PROTOCOL_FILE_NAME = "PROTOCOL.DAT";  // core/runfolder.hpp's PROTOCOL_INPUT

enum class Thermostat { Border, None };

// What each snapshot writes: the whole structure (ST<k>.DAT), or only that
// moment's Wigner-Seitz defects (DEF<k>.xyz, defects/defectfile.hpp).
enum class SnapshotForm { Full, Defects };

struct Protocol {
  // A: the structure file's lattice units are this long; the run scales the
  // structure to it as it reads it (driver/lattice.hpp)
  double a0 = LATTICE_CONSTANT;
  Thermostat thermostat = Thermostat::Border;
  double border = 6.0;         // A: atoms this near a periodic face are the thermostatted border
                               // (a structure with boundary-class atoms: those atoms instead)
  double damping = 0.1;        // ps: the Langevin damping time
  double time = 10.0;          // ps: the run's length after the launch
  double max_move = 0.05;      // A: most any atom may move in one step
  double max_dt = 2.0;         // fs: the longest step
  double max_energy = 30.0;    // eV: most any atom's kinetic energy may change in one step
  double equilibrate = 2.0;    // ps: Langevin on every atom before the launch
  double output = 0.01;        // ps: between two rows of the energy log
  double snapshot = 0.1;       // ps: between two snapshots
  SnapshotForm snapshot_form = SnapshotForm::Defects;
  bool launch = true;          // atom 1 launched at time 0 (the knock-on file's energy and direction)
  std::uint32_t seed = 0;      // key of the thermal velocities and the Langevin noise
  bool quench = true;          // the final structure minimised (FIRE) into QUENCHED.DAT
  double quench_force = 1e-3;  // eV/A: the quench stops once no moving atom feels a larger force
  std::uint32_t quench_steps = 5000;  // most FIRE steps of the quench
  StoppingModel electronic_stopping = StoppingModel::Off;  // the electrons' drag (integrate/stopping.hpp)
  double stopping_cutoff = 10.0;         // eV: only atoms with more kinetic energy feel it
  std::string stopping_table = "none";   // the table's file (with `table`), in the run folder; "none" otherwise
  // The potential: "builtin" (potential/potential.hpp), or a setfl file in
  // the run folder (potential/tabulated.hpp), its form given by its name's
  // ending; with a file, `elements` names the file's element of each species
  // of the structure file ("Fe,He": species 1 Fe, species 2 He), "none"
  // with the built-in potential.
  std::string potential = "builtin";
  std::string elements = "none";

  bool potential_file() const { return potential != "builtin"; }
};

// The species' element names of a protocol with a potential file.
std::vector<std::string> protocol_element_names(const Protocol& p);

// The electronic stopping these settings ask for, reading the table file
// (relative to the working directory) when they name one.
ElectronicStopping protocol_stopping(const Protocol& p);

// The file's text for these settings, with a heading saying what it is.
std::string protocol_file_text(const Protocol& p);

// One setting as the file writes it ("max-dt", "2", "fs", "longest step"),
// for a reader that shows every setting; in the file's order.
struct ProtocolSettingText {
  std::string name, value, unit, meaning;  // unit "" for a setting without one
};
std::vector<ProtocolSettingText> protocol_setting_texts(const Protocol& p);

// The protocol a file written before the settings added later holds when
// its lines give the defaults: each later setting as those runs had it.
Protocol protocol_of_older_files();

// Reads the protocol from text; `file_name` is what messages name.
// Throws FatalError("<file> line <n>: ...") for anything it cannot take.
Protocol read_protocol_text(const std::string& file_name, const std::string& text);

// Reads the protocol file at `path`; a missing or unreadable file is a
// FatalError.
Protocol read_protocol_file(const std::string& path);

}  // namespace fe
