#include "internal/inventory/inventory_json.h"

#include "internal/base/json_write.h"

namespace qm::agent {

namespace {

void writeInventory(json::Writer& w, const Inventory& inv) {
  w.BeginObject();
  if (!inv.DeviceID.empty()) w.Member("device_id", inv.DeviceID);
  w.Member("hostname", inv.Hostname);
  w.Member("os", inv.OS);
  w.Member("arch", inv.Arch);
  if (!inv.OSName.empty()) w.Member("os_name", inv.OSName);
  if (!inv.OSVersion.empty()) w.Member("os_version", inv.OSVersion);
  if (!inv.OSBuild.empty()) w.Member("os_build", inv.OSBuild);
  w.Member("collected_at", inv.CollectedAt);
  w.Member("agent_version", inv.AgentVersion);
  w.Key("software");
  w.BeginArray();
  const json::Writer::StringObjectLayout entry(w, {"name", "version", "publisher", "source"});
  for (const Software& s : inv.Software) w.StringObject(entry, {s.Name, s.Version, s.Publisher, s.Source});
  w.EndArray();
  w.EndObject();
}

size_t estimatedSize(const Inventory& inv, bool indent) {
  size_t n = 512;
  for (const Software& s : inv.Software) {
    n += s.Name.size() + s.Version.size() + s.Publisher.size() + s.Source.size() + (indent ? 110 : 52);
  }
  return n;
}

}  // namespace

std::string inventoryDocument(const Inventory& inv) {
  std::string out;
  out.reserve(estimatedSize(inv, true));
  json::Writer w(out, {/*indent=*/true, /*escapeHTML=*/false});
  writeInventory(w, inv);
  out.push_back('\n');
  return out;
}

std::string inventoryUploadBody(const Inventory& inv) {
  std::string out;
  out.reserve(estimatedSize(inv, false));
  json::Writer w(out, {/*indent=*/false, /*escapeHTML=*/true});
  writeInventory(w, inv);
  return out;
}

}  // namespace qm::agent
