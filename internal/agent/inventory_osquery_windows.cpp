// The choice of platform collector, and the osquery collector.
#include "internal/agent/collectors.h"

namespace qm::agent {

Result<std::vector<Software>> collectPlatformWith(const std::string& collector,
                                                  const PlatformCollectors& c) {
  if (collector == "auto") {
    Result<std::string> path = c.locateOsquery();
    if (!path.err && !path.value.empty()) {
      Result<std::vector<Software>> list = c.collectOsquery();
      if (!list.err) return list;
      // osquery failed: its error is dropped and the registry answers.
    }
    return c.collectRegistry();
  }
  if (collector == "osquery") return c.collectOsquery();
  if (collector == "registry") return c.collectRegistry();
  return Errorf("coletor inválido %q: use auto, osquery ou registry", {collector});
}

Result<std::vector<Software>> collectPlatformWithCollector(const std::string& collector) {
  PlatformCollectors c;
  c.locateOsquery = [] { return locateOsquery(); };
  c.collectOsquery = [] { return collectOsqueryPlatform(); };
  c.collectRegistry = [] { return collectRegistryPlatform(); };
  return collectPlatformWith(collector, c);
}

Result<std::string> locateOsquery() { return Error::New("osquery location not built yet"); }

Result<std::vector<Software>> collectOsqueryPlatform() {
  return Error::New("osquery collector not built yet");
}

}  // namespace qm::agent
