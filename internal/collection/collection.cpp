#include "internal/collection/collection.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "internal/components/component_rules.h"
#include "internal/components/components_windows.h"
#include "internal/inventory/inventory_dedupe.h"
#include "internal/inventory/inventory_osquery_windows.h"
#include "internal/inventory/inventory_schema.h"
#include "internal/inventory/os_metadata_windows.h"
#include "internal/platform/platform.h"

namespace qm::agent {

std::string formatCollectedAt(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Whole seconds: the fraction is dropped, not rounded.
  std::int64_t secs = duration_cast<seconds>(t.time_since_epoch()).count();
  if (system_clock::time_point(seconds(secs)) > t) --secs;
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  std::int64_t z = days + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(rem / 3600),
                static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60));
  return buf;
}

CollectionStages defaultCollectionStages() {
  CollectionStages s;
  s.hostName = [] { return platform::HostName(); };
  s.platform = [](const std::string& c) { return collectPlatformWithCollector(c); };
  s.components = [] { return collectComponentPlatform(); };
  s.osqueryOrigins = [](std::vector<Software>& programs) { return readOsqueryOrigins(programs); };
  s.osMetadata = [] { return collectOSMetadata(); };
  s.now = [] { return std::chrono::system_clock::now(); };
  return s;
}

namespace {

// Whether the upload must choose among the entries by origin while
// osquery's programs carry none yet.
bool needsOsqueryOrigins(const std::vector<Software>& platformList, const std::vector<Software>& list) {
  const bool osquery =
      std::any_of(platformList.begin(), platformList.end(), [](const Software& s) { return s.Source == "osquery"; });
  return osquery && uploadableEntries(list) > kMaxUploadEntries;
}

}  // namespace

Result<Inventory> collectWithStages(const std::string& collector, const CollectionStages& stages, bool forUpload) {
  Result<std::string> host = stages.hostName();
  if (host.err) return host.err;
  Result<std::vector<Software>> platformList = stages.platform(collector);
  if (platformList.err) return platformList.err;
  Result<std::vector<Software>> components = stages.components();
  if (components.err) return components.err;

  std::vector<Software> list = dedupe(mergeComponentInventory(platformList.value(), components.value()));
  if (forUpload && needsOsqueryOrigins(platformList.value(), list)) {
    // Merged again once the origins are known: only the machine's own
    // registrations stand for machine-wide components.
    if (Error e = stages.osqueryOrigins(platformList.value())) {
      if (collector != "auto") return Errorf("mais de 5000 entradas a enviar e %w", {&e});
      platformList = stages.platform("registry");
      if (platformList.err) return platformList.err;
    }
    list = dedupe(mergeComponentInventory(platformList.value(), components.value()));
  }
  if (list.empty()) {
    return Error::New("nenhum software encontrado; inventário vazio não será enviado");
  }
  OSMetadata os = stages.osMetadata();

  Inventory inv;
  inv.Hostname = std::move(host.value());
  inv.OS = kAgentOS;
  inv.Arch = kAgentArch;
  inv.OSName = std::move(os.name);
  inv.OSVersion = std::move(os.version);
  inv.OSBuild = std::move(os.build);
  inv.CollectedAt = formatCollectedAt(stages.now());  // after every collector has finished
  inv.Software = std::move(list);
  return inv;
}

Result<Inventory> CollectWithCollector(const std::string& collector) {
  return collectWithStages(collector, defaultCollectionStages());
}

Result<Inventory> CollectForUpload(const std::string& collector) {
  return collectWithStages(collector, defaultCollectionStages(), true);
}

}  // namespace qm::agent
