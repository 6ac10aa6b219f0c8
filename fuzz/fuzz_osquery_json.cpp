// osquery's output, as any bytes: a failure says why and carries nothing;
// a success holds only named programs from osquery, as valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/inventory/inventory_osquery_json.h"
#include "internal/base/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view out(reinterpret_cast<const char*>(data), size);
  auto r = qm::agent::parseOsqueryJSON(out);
  if (r.err) {
    if (r.err.message().empty() || r.hasValue()) std::abort();
    return 0;
  }
  if (r.value().empty()) std::abort();
  for (const qm::agent::Software& s : r.value()) {
    if (qm::text::TrimSpace(s.Name).empty() || s.Source != "osquery") std::abort();
    if (!qm::text::IsValidUTF8(s.Name) || !qm::text::IsValidUTF8(s.Version) || !qm::text::IsValidUTF8(s.Publisher)) {
      std::abort();
    }
  }
  return 0;
}
