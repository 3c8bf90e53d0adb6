// `plan DIR`: the manifest of a campaign, from axes given as lists or from
// a manifest file, and the cascades' folders with their input files.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "campaign/manifest.hpp"

namespace fecampaign {

// Every combination of the lists, `cascades` times; the other settings the
// same for all. Values are in the manifest's text form.
struct PlanAxes {
  std::vector<std::string> cells = {"10"};
  std::vector<std::string> temps = {"300"};
  std::vector<std::string> energies = {"1450"};
  std::vector<std::string> directions = {"random"};
  std::vector<std::string> he = {"0"};
  int cascades = 1;
  std::string steps = "600";
  std::optional<std::string> start;  // default: steps + 1
  std::string dt = "1e-16";
  std::string pka = "0,0,0";
  std::string he_site = "tetra";
  std::string he_near = "-";
  std::string fixed_layers = "0";
  std::string boundary_layers = "0";
  std::string vacuum = "0";
  unsigned long long seed = 1;  // of every random draw of the campaign
  // The cascade protocol: fixed, cascade or both; none given: cascade when
  // any list of its settings is given (as fecascade-setup does), else fixed.
  std::vector<std::string> protocols;
  // The protocol's settings, each a list like those above; empty: its
  // default. Only cascades of the protocol take them.
  std::vector<std::string> a0, equilibrate, thermostat, border, damping, time, max_move, max_dt, max_energy, output, snapshot,
      snapshot_form, launch, quench, quench_force, quench_steps, electronic_stopping, stopping_cutoff, potential, elements;
};

// The lists of the protocol's settings: manifest column, plan option, the
// list it fills and what it means (for --help).
struct ProtocolAxis {
  const char* column;
  const char* option;
  std::vector<std::string> PlanAxes::*values;
  const char* help;
};
const std::vector<ProtocolAxis>& protocol_axes();

// A potential file given to plan or threshold, by its absolute path (the
// manifest's other commands may start elsewhere); builtin (or -) as it is.
std::string potential_path(const std::string& given);

// The campaign's random draws: splitmix64, whose sequence is the same
// everywhere; each call advances `state`.
std::uint64_t next_random(std::uint64_t& state);

// A cascade's seed, drawn from `state`: 20 bits (0 to MAX_SEED), none of
// those in `used`, to which it is added.
long draw_seed(std::uint64_t& state, std::set<long>& used);

// The protocol's part of a group folder's name: "-cascade" and each setting
// that is not the default ("-cascade-time0.5-thermostatnone"); empty for the
// fixed model.
std::string protocol_folder_part(const Settings& s);

// How group folders write the cells and the direction: plain words
// ("c4x5x6", "d1_0_-2"), or with the commas of campaigns planned before
// ("c4,5,6", "d1,0,-2"), which stay readable as they are.
enum class FolderNames { Plain, WithCommas };

// The campaign's cascades: groups in the order cells, temps, energies,
// directions, he, then the protocol and its settings (the last varying
// fastest), each with its cascades in
// folders GROUP/001, GROUP/002, ...; every cascade gets its own seed, drawn
// from `seed`, none twice. Throws std::invalid_argument naming the option
// and value that is wrong.
Manifest plan_manifest(const PlanAxes& axes, FolderNames names = FolderNames::Plain);

// The plan of `axes` for the campaign folder `dir`: with plain folder
// names, unless `dir` holds the campaign of these axes planned with commas
// in its folder names, which then stays as it is.
Manifest plan_for_folder(const std::string& dir, const PlanAxes& axes);

// Makes the campaign in `dir`: writes DIR/campaign.tsv (`manifest_text`)
// and every cascade's folder with its inputs. Refuses, writing nothing,
// when DIR holds anything but a campaign with the same cascades, or a
// cascade's folder holds other inputs than planned. Folders already made
// stay as they are; those missing are made. Prints what it did. `source`
// names the manifest file the rows come from in messages ("": rows are
// named by their folders).
void plan_campaign(const std::string& dir, const Manifest& manifest, const std::string& manifest_text,
                   const std::string& source);

}  // namespace fecampaign
