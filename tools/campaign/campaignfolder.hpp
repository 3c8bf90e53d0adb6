// A campaign folder: its manifest, the cascades' folders below it, and the
// state of each cascade.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "campaign/cascadefolder.hpp"
#include "campaign/manifest.hpp"

namespace fecampaign {

struct Campaign {
  std::string dir;  // absolute, without a trailing separator
  Manifest manifest;

  std::string manifest_path() const { return dir + "/" + std::string(MANIFEST_FILE); }
  std::string folder_of(const Cascade& c) const { return dir + "/" + c.folder; }
  std::string file(std::string_view name) const { return dir + "/" + std::string(name); }
};

// Opens the campaign in `dir` (it must hold campaign.tsv).
Campaign open_campaign(const std::string& dir);

// `dir` made absolute and without "." parts or trailing separators.
std::string absolute_folder(const std::string& dir);

// The state of each cascade, its folder's inputs checked against its row:
// a folder made from other settings than its row now holds is Differs,
// with the first difference as its detail.
std::vector<CascadeStatus> cascade_states(const Campaign& campaign);

// The same from the folders alone, inputs not compared: cheap enough to
// follow a run with.
std::vector<CascadeStatus> folder_states(const Campaign& campaign);

// Throws when some cascade's folder differs from its row (states from
// cascade_states), naming the first in manifest file and line with its
// first difference, how many others differ and how to set it right;
// `not_done` ends the message ("Nothing was run").
void refuse_differing_folders(const Campaign& campaign, const std::vector<CascadeStatus>& states,
                              const std::string& not_done);

// Rows (1-based) an engine should run: the pending cascades, and the
// failed ones with `retry_failed`. Refuses when a cascade's folder has not
// been made, or differs from its row.
std::vector<int> rows_to_run(const Campaign& campaign, const std::vector<CascadeStatus>& states, bool retry_failed);

// "3 done, 1 running, 2 pending, 1 failed" (states with no cascade left out).
std::string state_counts(const std::vector<CascadeStatus>& states, const std::vector<int>& rows = {});

// "1 cascade", "4 cascades".
std::string cascades_text(std::size_t n);

// One line on standard error, redrawn in place, only when standard error is
// a terminal; for progress.
class TerminalLine {
 public:
  TerminalLine();
  ~TerminalLine();
  TerminalLine(const TerminalLine&) = delete;
  TerminalLine& operator=(const TerminalLine&) = delete;
  void show(const std::string& text);
  // Ends the line so that other output starts on a line of its own.
  void finish();

 private:
  std::FILE* sink_ = nullptr;
  std::size_t width_ = 0;
};

}  // namespace fecampaign
