// The campaign's report page, report.html: self-contained like the report
// of one run (inline SVG, no scripts, nothing fetched).
#pragma once

#include <string>
#include <vector>

#include "campaign/collect.hpp"

namespace fecampaign {

// What the page says about cascades it does not show.
struct CollectNotes {
  std::size_t not_done = 0;             // pending, running or failed
  std::string state_counts;             // of the whole campaign
  std::vector<std::string> left_out;    // finished but unreadable, with why
  std::string thresholds_html;          // the section of a campaign's threshold scans ("": none)
};

std::string campaign_report(const Campaign& campaign, const std::vector<Group>& groups, const CollectNotes& notes);

}  // namespace fecampaign
