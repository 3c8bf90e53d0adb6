// The campaign manifest, campaign.tsv: one row per cascade with every
// setting and the cascade's folder relative to the campaign folder. It is
// the single source of truth of a campaign: plan writes it (or takes it from
// a file a user wrote), and every other command reads it.
#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "setup/inputs.hpp"

namespace fecampaign {

inline constexpr std::string_view MANIFEST_FILE = "campaign.tsv";

// A manifest that cannot be read; the message starts with "FILE:LINE: ".
struct ManifestError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Triple = std::array<double, 3>;

// Largest starting state of the program's random generator.
inline constexpr long MAX_SEED = 1048575;

// Everything a cascade is set up with (the folder aside).
struct Settings {
  std::array<int, 3> cells{10, 10, 10};  // bcc cells along x, y, z
  double temp = 300.0;                   // K
  double energy = 1450.0;                // knock-on energy, eV
  std::optional<Triple> direction;       // knock-on direction; none: random, drawn with the seed
  long seed = 0;                         // random start: thermal velocities (and a random direction)
  int steps = 600;                       // last step
  int start = 601;                       // first analysed step; steps + 1: no analysis
  double dt = 1e-16;                     // s
  Triple pka{0.0, 0.0, 0.0};             // knock-on site: nearest this point, lattice units
  int he = 0;                            // helium atoms
  fesetup::HeliumSite he_site = fesetup::HeliumSite::Tetrahedral;  // named subst, tetra or octa
  std::optional<Triple> he_near;         // helium nearest this point; none: drawn at random
  int fixed_layers = 0;
  int boundary_layers = 0;
  double vacuum = 0.0;  // A above the top face
  // The cascade protocol (PROTOCOL.DAT) in place of the fixed model, with
  // these settings; its random key is the seed above (protocol_settings.seed
  // is not used).
  bool protocol = false;
  fe::Protocol protocol_settings;
  // A row of a threshold scan: the main direction its knock-on direction was
  // drawn near. Such rows group by this direction in place of their own
  // (the cascades near one main direction at one energy are one group).
  std::optional<Triple> main_direction;
};

struct Cascade {
  std::string folder;  // relative to the campaign folder
  Settings settings;
  int line = 0;  // line in the manifest it was read from (0: not read from one)
};

struct Manifest {
  std::vector<Cascade> cascades;
};

// Reads and checks a manifest. Every fault names the file and line: an
// unknown, missing or repeated column, a row with too few or too many
// fields, a value that is not what its column holds, a folder that is not a
// plain relative path (or has a part longer than a file system takes) or
// that another row uses too (or lies inside), a row that repeats another's
// settings and seed.
Manifest read_manifest(const std::string& path);
Manifest parse_manifest(std::string_view text, const std::string& name);

// The manifest as plan writes it: a header of comments that documents every
// column, the line of column names, then one row per cascade.
std::string render_manifest(const Manifest& manifest);

// Sets one column's value from its text in the manifest's form; throws
// std::invalid_argument saying what is wrong with it.
void set_setting(Settings& s, std::string_view column, std::string_view text);

// The settings of a column in the manifest's own text form.
std::string format_setting(const Settings& s, std::string_view column);

// Names of the columns, in the order plan writes them ("folder" first).
const std::vector<std::string>& column_names();

// The columns a manifest of these cascades is written with: all but the
// protocol's when no cascade uses the protocol (a campaign of the fixed
// model keeps the manifest and tables it always had).
std::vector<std::string> column_names(const Manifest& manifest);

// Whether a column is one of the protocol's (protocol and its settings).
bool is_protocol_column(std::string_view column);

// Whether some row belongs to a threshold scan (has a main direction).
bool has_threshold_scans(const Manifest& manifest);

// Empty when both hold the same cascades in the same order; else what
// differs first, each side named: "row 3 (T300/003): temp 300 in the plan,
// 600 in campaign.tsv", "5 cascades in the plan, 4 in campaign.tsv".
std::string first_difference(const Manifest& a, const Manifest& b, const std::string& a_name,
                             const std::string& b_name);

// Cascades of one group have equal settings but for their seed (and folder,
// and, in a threshold scan, the knock-on direction drawn near the main
// one): the group's key is the text of those settings.
std::string group_key(const Settings& s);

// Whether a column is part of the group key of these settings.
bool groups_by(std::string_view column, const Settings& s);

// A short name for each cascade's group: the settings that differ between
// the groups of this manifest ("temp=300 energy=1450"), or "all" when there
// is one group.
std::vector<std::string> group_labels(const Manifest& manifest);

// The columns making up a group's key, in manifest order (all but folder
// and seed); of a manifest, those it is written with.
std::vector<std::string> group_columns();
std::vector<std::string> group_columns(const Manifest& manifest);

}  // namespace fecampaign
