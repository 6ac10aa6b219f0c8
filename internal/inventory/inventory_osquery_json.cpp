#include "internal/inventory/inventory_osquery_json.h"

#include "internal/powershell/powershell.h"
#include "internal/base/json_read.h"
#include "internal/base/text.h"

namespace qm::agent {

namespace {
struct osqueryRow {
  std::string Name;
  std::string Version;
  std::string Publisher;
};
const json::Bindings<osqueryRow> kRow{
    {"name", &osqueryRow::Name}, {"version", &osqueryRow::Version}, {"publisher", &osqueryRow::Publisher}};
}  // namespace

Result<std::vector<Software>> parseOsqueryJSON(std::string_view data) {
  std::string_view clean = cleanScriptOutput(data);
  if (clean.empty()) return Error::New("osquery não retornou inventário");

  std::vector<osqueryRow> rows;
  if (Error e = json::DecodeArray(clean, kRow, rows)) return Errorf("JSON do osquery inválido: %w", {&e});

  std::vector<Software> out;
  out.reserve(rows.size());
  for (osqueryRow& r : rows) {
    if (text::TrimSpace(r.Name).empty()) continue;
    Software s;
    s.Name = std::move(r.Name);
    s.Version = std::move(r.Version);
    s.Publisher = std::move(r.Publisher);
    s.Source = "osquery";
    out.push_back(std::move(s));
  }
  if (out.empty()) return Error::New("osquery retornou inventário vazio");
  return out;
}

}  // namespace qm::agent
