/*
 * Turns the fleet document into one HTML page: a headline of totals, then tables for the
 * reconciliation (each user plus an "all" row), the bucket, uploads by answer, faults, resources
 * and the data team's query. Every table goes through table, which reads only the listed keys from
 * each row and formats them with cell. A member a row lacks becomes an empty cell, and a missing
 * section falls back to an empty object or array, so the rest of the page still renders. Rows
 * whose lost count is above zero carry the lost class that the inline style shades red.
 */
#include "FleetReport.h"

#include <sstream>

#include "HtmlText.h"

using nlohmann::json;

namespace pelliksim {
namespace {

// A JSON value as table text: numbers with at most `decimals` places, texts
// escaped, anything else as its JSON.
std::string cell(const json& v, int decimals = 2) {
  // Integers are printed as they are and never through fmt, so counts show no decimal places.
  if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
  if (v.is_number_float()) return fmt(v.get<double>(), decimals);
  if (v.is_string()) return escape(v.get<std::string>());
  // Null shows as an empty cell rather than the word null.
  if (v.is_null()) return "";
  // Arrays, objects and booleans fall through to their escaped JSON text, such as true or [1,2].
  return escape(v.dump());
}

// A table of the rows' members named in `columns` (key, heading).
void table(std::ostringstream& html, const char* id, const json& rows,
           const std::vector<std::pair<std::string, std::string>>& columns) {
  html << "<table id=\"" << id << "\"><thead><tr>";
  for (const auto& [key, heading] : columns) html << "<th>" << escape(heading) << "</th>";
  html << "</tr></thead><tbody>";
  if (rows.is_array())
    for (const auto& row : rows) {
      // Applies to the totals row as well, so the all row is shaded whenever any user lost events.
      const bool bad = row.is_object() && row.value("lost", 0L) > 0;
      html << "<tr" << (bad ? " class=\"lost\"" : "") << ">";
      for (const auto& [key, heading] : columns)
        html << "<td>" << (row.is_object() && row.contains(key) ? cell(row[key]) : "") << "</td>";
      html << "</tr>";
    }
  html << "</tbody></table>";
}

// The query's tables as they came: arrays of objects, every member a column.
void queryTable(std::ostringstream& html, const char* id, const char* title, const json& rows) {
  html << "<h3>" << title << "</h3>";
  // The note carries the table's id, so that id is on the page whether or not rows came.
  if (!rows.is_array() || rows.empty()) {
    html << "<p id=\"" << id << "\" class=\"note\">no rows</p>";
    return;
  }
  std::vector<std::pair<std::string, std::string>> columns;
  // Columns come from the first row alone, so members that only later rows have are not shown.
  // nlohmann::json objects iterate in key order, which makes the columns alphabetical.
  if (rows.front().is_object())
    for (const auto& [key, value] : rows.front().items()) columns.emplace_back(key, key);
  table(html, id, rows, columns);
}

}  // namespace

std::string renderFleetPage(const json& fleet) {
  std::ostringstream html;
  const json total = fleet.value("total", json::object());
  const json resources = fleet.value("resources", json::object());
  html << "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>pellik-sim fleet</title><style>"
          "body{font:14px system-ui,sans-serif;margin:2em;color:#222}table{border-collapse:collapse;margin:.5em 0 "
          "1.5em}td,th{border:1px solid #ccc;padding:.2em .6em;text-align:right}th{background:#f3f3f3}"
          "td:first-child,th:first-child{text-align:left}tr.lost td{background:#fdd}.note{color:#666}"
          ".big{font-size:1.3em}</style></head><body>";
  // users and days go through cell, so a missing one leaves a blank in the heading.
  html << "<h1>Fleet: " << cell(fleet.value("users", json())) << " users &times; " << cell(fleet.value("days", json()))
       << " days</h1>";
  html << "<p class=\"big\" id=\"summary\">events recorded <b>" << cell(total.value("recorded", json()))
       << "</b>, in the bucket <b>" << cell(total.value("in_bucket", json())) << "</b>, waiting <b>"
       << cell(total.value("waiting", json())) << "</b>, lost <b id=\"lost\">" << cell(total.value("lost", json()))
       << "</b>, duplicates <b>" << cell(total.value("duplicates", json())) << "</b></p>";
  html << "<p class=\"note\">Simulated from " << cell(fleet.value("start", json())) << " with seed "
       << cell(fleet.value("seed", json())) << ", " << cell(fleet.value("jobs", json()))
       << " users at a time. Lost: numbered by a session, neither in the bucket nor waiting in its sandbox, beyond "
          "what the SDK's own rules dropped or let expire.</p>";

  html << "<h2>Reconciliation</h2>";
  json totalRow = total;
  // The totals get a user cell of "all" and go last, under the per-user rows, through the same
  // columns.
  totalRow["user"] = "all";
  json rows = fleet.value("per_user", json::array());
  rows.push_back(totalRow);
  table(html, "per-user", rows,
        {{"user", "user"},
         {"metro", "metro"},
         {"recorded", "recorded"},
         {"location_recorded", "location"},
         {"in_bucket", "in bucket"},
         {"waiting", "waiting"},
         {"dropped_by_rule", "dropped (rule)"},
         {"expired_by_rule", "expired (rule)"},
         {"lost", "lost"},
         {"duplicates", "duplicates"},
         {"objects", "objects"},
         {"bytes", "bytes"},
         {"uploads_accepted", "uploads accepted"},
         {"uploads_refused", "refused"},
         {"uploads_failed", "failed"},
         {"wall_seconds_per_user_day", "wall s / user-day"},
         {"cpu_seconds_per_user_day", "CPU s / user-day"},
         {"peak_rss_mb", "peak MB"}});

  html << "<h2>Bucket</h2>";
  // Wrapped in a one-element array so the bucket's figures form a single table row.
  table(html, "bucket", json::array({fleet.value("bucket", json::object())}),
        {{"objects", "objects"},
         {"bytes", "bytes"},
         {"events", "event lines"},
         {"unreadable_lines", "unreadable lines"},
         {"damaged_objects", "damaged objects"},
         {"events_of_other_sessions", "events of other sessions"}});

  html << "<h2>Requests by answer</h2>";
  const json requests = fleet.value("requests", json::object());
  const json byPayload = requests.value("payloads", json::object());
  const json byStatus = requests.value("refused_by_status", json::object());
  json answers = json::array();
  // Payload answers come first, then refusals by status, each in key order; a status key of 503
  // becomes "refused with HTTP 503".
  for (const auto& [name, n] : byPayload.items()) answers.push_back({{"answer", name}, {"uploads", n}});
  for (const auto& [status, n] : byStatus.items())
    answers.push_back({{"answer", "refused with HTTP " + status}, {"uploads", n}});
  table(html, "requests", answers, {{"answer", "answer"}, {"uploads", "uploads"}});

  html << "<h2>Faults</h2>";
  // An absent faults member counts as empty and gives the note instead of a table.
  if (fleet.value("faults", json::array()).empty())
    html << "<p class=\"note\" id=\"faults\">none</p>";
  else
    table(html, "faults", fleet["faults"],
          {{"kind", "service"}, {"state", "switched"}, {"at_hour", "at hour"}, {"ok", "ok"}});

  html << "<h2>Resources</h2>";
  // The resources object likewise becomes the table's only row.
  table(html, "resources", json::array({resources}),
        {{"wall_seconds", "wall s"},
         {"user_days_per_wall_second", "user-days / wall s"},
         {"cpu_seconds_per_user_day", "CPU s / user-day"},
         {"peak_rss_mb_per_process_max", "peak MB (largest process)"},
         {"peak_rss_mb_sum_of_processes", "peak MB (sum)"}});

  html << "<h2>The data team's view</h2>";
  const json query = fleet.value("query", json());
  // Three outcomes: no query object, a query that reported an error (its text shown), or the three
  // result tables, each of which shows its own no-rows note when empty.
  if (!query.is_object()) {
    html << "<p class=\"note\" id=\"query\">no query was run</p>";
  } else if (query.contains("error")) {
    html << "<p class=\"note\" id=\"query\">" << cell(query["error"]) << "</p>";
  } else {
    queryTable(html, "per-day", "Events per day", query.value("per_day", json()));
    queryTable(html, "per-user-query", "Events per user", query.value("per_user", json()));
    queryTable(html, "per-zip", "Events per annotated ZIP", query.value("per_zip", json()));
  }
  html << "</body></html>\n";
  return html.str();
}

}  // namespace pelliksim
