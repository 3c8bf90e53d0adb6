#include "campaign/status.hpp"

#include <algorithm>
#include <map>

namespace fecampaign {

std::string status_report(const Campaign& campaign) {
  const Manifest& m = campaign.manifest;
  const std::vector<CascadeStatus> states = cascade_states(campaign);
  const std::vector<std::string> labels = group_labels(m);
  std::size_t width = 7;  // "cascade"
  for (const Cascade& c : m.cascades) width = std::max(width, c.folder.size());
  auto padded = [](std::string text, std::size_t w) {
    if (text.size() < w) text.append(w - text.size(), ' ');
    return text;
  };
  std::string out = padded("cascade", width) + "  " + padded("state", 7) + "  detail\n";
  std::vector<std::string> order;  // groups in order of first appearance
  std::map<std::string, std::vector<int>> rows_of;
  for (std::size_t i = 0; i < m.cascades.size(); ++i) {
    std::string line = padded(m.cascades[i].folder, width) + "  " + padded(state_name(states[i].state), 7);
    if (!states[i].detail.empty()) line += "  " + states[i].detail;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
    if (rows_of.find(labels[i]) == rows_of.end()) order.push_back(labels[i]);
    rows_of[labels[i]].push_back(static_cast<int>(i + 1));
  }
  for (const std::string& g : order)
    out += "group " + g + ": " + cascades_text(rows_of[g].size()) + ": " + state_counts(states, rows_of[g]) + "\n";
  if (order.size() > 1)
    out += "campaign: " + cascades_text(m.cascades.size()) + ": " + state_counts(states) + "\n";
  return out;
}

}  // namespace fecampaign
