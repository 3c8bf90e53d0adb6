/*
 * Opens a campaign from its folder, works out the state of each cascade and decides which rows may
 * run. The state vectors follow the manifest's order, so index i is the same cascade in both, and
 * row i + 1 for the engines. rows_to_run needs the states from cascade_states, because
 * folder_states never yields Differs, and it refuses the whole run rather than skip a bad folder.
 * The progress line is separate and shares nothing with the rest.
 */
#include "campaign/campaignfolder.hpp"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "campaign/cascadeinputs.hpp"
#include "campaign/shellquote.hpp"
#include "core/runfolder.hpp"

namespace fecampaign {

namespace fs = std::filesystem;

std::string absolute_folder(const std::string& dir) {
  // Works on the path's text, so the folder need not exist and links are not resolved. From /w,
  // "x/../c1/" becomes "/w/c1/" and then "/w/c1"; "/" itself stays.
  std::string p = fs::absolute(fs::path(dir)).lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

Campaign open_campaign(const std::string& dir) {
  Campaign c;
  c.dir = absolute_folder(dir);
  std::error_code ec;
  if (!fs::exists(fs::path(c.manifest_path()), ec))
    throw std::runtime_error(dir + " is not a campaign: it has no " + std::string(MANIFEST_FILE) +
                             " (make one with fecascade-campaign plan)");
  c.manifest = read_manifest(c.manifest_path());
  return c;
}

std::vector<CascadeStatus> folder_states(const Campaign& campaign) {
  std::vector<CascadeStatus> states;
  for (const Cascade& c : campaign.manifest.cascades) states.push_back(cascade_status(campaign.folder_of(c)));
  return states;
}

std::vector<CascadeStatus> cascade_states(const Campaign& campaign) {
  std::vector<CascadeStatus> states = folder_states(campaign);
  // One maker serves the whole loop: it keeps the structure texts it has made, so cascades that
  // share a crystal do not build it again.
  InputMaker maker;
  for (std::size_t i = 0; i < states.size(); ++i) {
    const Cascade& c = campaign.manifest.cascades[i];
    const std::string difference = inputs_difference(campaign.folder_of(c), maker.inputs(c.settings));
    // Replaces whatever the folder alone said, even Done or Running.
    if (!difference.empty()) states[i] = {State::Differs, "made from other settings than its row: " + difference};
  }
  return states;
}

void refuse_differing_folders(const Campaign& campaign, const std::vector<CascadeStatus>& states,
                              const std::string& not_done) {
  std::size_t count = 0, first = 0;
  // Runs backwards so that `first` ends on the lowest index. With rows 2 and 5 differing, count is
  // 2 and first is 1.
  for (std::size_t i = states.size(); i-- > 0;)
    if (states[i].state == State::Differs) {
      ++count;
      first = i;
    }
  if (count == 0) return;
  const Cascade& c = campaign.manifest.cascades[first];
  std::string others;
  if (count > 1) others = " (and " + cascades_text(count - 1) + " more: see fecascade-campaign status)";
  throw std::runtime_error(campaign.manifest_path() + ":" + std::to_string(c.line) + ": the folder '" + c.folder + "' was " +
                           states[first].detail + others +
                           ". Its results would be labelled with settings it did not run with: set the row back, or "
                           "remove the folder and make it again with " +
                           shell_command({"fecascade-campaign", "plan", campaign.dir, "--from", campaign.manifest_path()}) +
                           ". " + not_done);
}

std::vector<int> rows_to_run(const Campaign& campaign, const std::vector<CascadeStatus>& states, bool retry_failed) {
  refuse_differing_folders(campaign, states, "Nothing was run");
  std::vector<int> rows;
  std::string unmade;
  for (std::size_t i = 0; i < states.size(); ++i) {
    const bool wanted = states[i].state == State::Pending || (retry_failed && states[i].state == State::Failed);
    if (!wanted) continue;
    const std::string folder = campaign.folder_of(campaign.manifest.cascades[i]);
    if (!folder_has(folder, fe::PARAMETER_FILE) || !folder_has(folder, fe::STRUCTURE_FILE)) {
      // Gathers all the unmade folders, so that one message names them together; the throw after
      // the loop means no partial list is returned.
      unmade += (unmade.empty() ? "" : ", ") + campaign.manifest.cascades[i].folder;
      continue;
    }
    rows.push_back(static_cast<int>(i + 1));
  }
  if (!unmade.empty())
    throw std::runtime_error("these cascades have no input files yet: " + unmade + "; make them with " +
                             shell_command({"fecascade-campaign", "plan", campaign.dir, "--from", campaign.manifest_path()}));
  return rows;
}

std::string state_counts(const std::vector<CascadeStatus>& states, const std::vector<int>& rows) {
  // Indexed by the value of State, so it needs one place for each enumerator.
  int count[5] = {0, 0, 0, 0, 0};
  // Empty `rows` means all the cascades, not none.
  if (rows.empty())
    for (const CascadeStatus& s : states) ++count[static_cast<int>(s.state)];
  else
    for (int r : rows) ++count[static_cast<int>(states[static_cast<std::size_t>(r) - 1].state)];
  std::string text;
  for (State s : {State::Done, State::Running, State::Pending, State::Failed, State::Differs})
    if (count[static_cast<int>(s)] > 0)
      text += (text.empty() ? "" : ", ") + std::to_string(count[static_cast<int>(s)]) + " " + state_name(s);
  return text.empty() ? "none" : text;
}

std::string cascades_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " cascade" : " cascades"); }

TerminalLine::TerminalLine() : sink_(::isatty(STDERR_FILENO) ? stderr : nullptr) {}

TerminalLine::~TerminalLine() { finish(); }

void TerminalLine::show(const std::string& text) {
  if (sink_ == nullptr) return;
  std::string line = text;
  // After "10 running" (10 characters), "9 done" (6) gets 4 spaces. width_ then becomes 6, the
  // length without the padding.
  if (line.size() < width_) line.append(width_ - line.size(), ' ');  // blank out a longer earlier line
  width_ = text.size();
  std::fputc('\r', sink_);
  std::fputs(line.c_str(), sink_);
  std::fflush(sink_);
}

void TerminalLine::finish() {
  // A width_ of 0 means no line is open, so the destructor adds no second line end after an
  // explicit finish.
  if (sink_ == nullptr || width_ == 0) return;
  std::fputc('\n', sink_);
  std::fflush(sink_);
  width_ = 0;
}

}  // namespace fecampaign
