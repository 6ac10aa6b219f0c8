#include "internal/components/component_anchors.h"

#include <algorithm>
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
  // The machine's own anchors keep their bound and its error; past the
  // bounds only the user hives' anchors are dropped: a user's own
  // uninstall keys must not stop the inventory.
  const size_t machine = static_cast<size_t>(
      std::count_if(anchors.begin(), anchors.end(), [](const installationAnchor& a) { return a.Hive.empty(); }));
  if (machine > kMaxInstallationAnchors) return Error::New("too many component anchors");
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
