#pragma once
// The fleet's page: one self-contained HTML file (inline CSS, no script, no
// fetch) with the totals, the reconciliation per user, what the faults were,
// the resources per simulated user-day, and the data team's query tables.
#include <string>

#include <nlohmann/json.hpp>

namespace pelliksim {

// `fleet` is the document written as fleet.json.
std::string renderFleetPage(const nlohmann::json& fleet);

}  // namespace pelliksim
