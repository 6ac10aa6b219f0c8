// Zenmap's version file is read from an installed package: any text gives
// either nothing or one version that the component version rule accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/components/component_entries.h"
#include "internal/components/component_patterns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string version = qm::agent::parseZenmapVersion(text);
  if (version.empty()) return 0;
  if (!qm::agent::patterns::MatchComponentVersion(version)) std::abort();
  if (text.find(version) == std::string_view::npos) std::abort();
  return 0;
}
