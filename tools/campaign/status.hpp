// `status DIR`: each cascade's state, read from its folder, and a line per
// group of equal settings.
#pragma once

#include <string>

#include "campaign/campaignfolder.hpp"

namespace fecampaign {

// The status table as printed: one line per cascade (folder, state, detail),
// then one per group and one for the campaign.
std::string status_report(const Campaign& campaign);

}  // namespace fecampaign
