#include "internal/components/component_anchors.h"

#include <utility>

#include "internal/components/component_patterns.h"
#include "internal/components/component_rules.h"
#include "internal/inventory/origin_share.h"
#include "internal/base/json_read.h"

namespace qm::agent {

Result<std::vector<installationAnchor>> parseInstallationAnchors(std::string_view data) {
  static const json::Bindings<installationAnchor> bindings = {
      {"name", &installationAnchor::Name}, {"publisher", &installationAnchor::Publisher},
      {"root", &installationAnchor::Root}, {"marker", &installationAnchor::Marker},
      {"hive", &installationAnchor::Hive},
  };
  std::vector<installationAnchor> anchors;
  if (Error err = json::DecodeArray(data, bindings, anchors)) return err;
  // More anchors than the bounds drop the excess rather than fail the
  // collection: a user's own uninstall keys must not stop the inventory.
  return keepByOrigin(std::move(anchors), {kMaxInstallationAnchors, kMaxHiveAnchors});
}

bool nmapAnchor(const installationAnchor& anchor) {
  static const std::vector<std::string_view> publishers = [] {
    std::vector<std::string_view> list = nmapPublishers;
    list.push_back("Nmap");
    return list;
  }();
  const std::string name = componentWord(anchor.Name);
  if (name != "nmap" && !patterns::MatchNmapReleaseName(name)) return false;
  return containsComponentWord(publishers, anchor.Publisher);
}

}  // namespace qm::agent
