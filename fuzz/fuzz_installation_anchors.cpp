// The anchors script's output is read from another process: any bytes
// must parse or fail cleanly, within the anchor bound. The paths that come
// out then feed the lexical path rules that file probing walks with.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/components/component_anchors.h"
#include "internal/base/winpath.h"

namespace {

void CheckPath(const std::string& path, const std::string& other) {
  const std::string clean = qm::winpath::Clean(path);
  if (qm::winpath::Clean(clean) != clean) std::abort();  // cleaning is idempotent
  (void)qm::winpath::Rel(path, other);
  if (!qm::winpath::IsAbs(clean)) return;
  // Walking up from an absolute path reaches a fixed point: the walk of
  // safeLocalFile ends.
  std::string current = clean;
  for (size_t steps = 0;; ++steps) {
    std::string up = qm::winpath::Dir(current);
    if (up == current) break;
    if (steps > clean.size() + 2) std::abort();
    current = std::move(up);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  qm::Result<std::vector<qm::agent::installationAnchor>> r = qm::agent::parseInstallationAnchors(input);
  if (r.err) {
    if (r.hasValue() || r.err.message().empty()) std::abort();
    return 0;
  }
  if (r.value().size() > qm::agent::kMaxInstallationAnchors) std::abort();
  for (const qm::agent::installationAnchor& a : r.value()) {
    (void)qm::agent::nmapAnchor(a);
    CheckPath(a.Root, a.Marker);
    CheckPath(a.Marker, a.Root);
  }
  return 0;
}
