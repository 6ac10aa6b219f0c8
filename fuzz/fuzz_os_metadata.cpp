// The OS metadata script's output, as any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/inventory/os_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view out(reinterpret_cast<const char*>(data), size);
  auto r = qm::agent::parseWindowsOSMetadata(out);
  if (r.err) {
    // Never a partial result.
    if (r.hasValue()) std::abort();
    return 0;
  }
  const auto& m = r.value();
  // All three set; the build is a canonical non-zero number inside the
  // version.
  if (m.name.empty() || m.build.empty() || m.build == "0" || m.build[0] == '0') std::abort();
  if (m.build.find_first_not_of("0123456789") != std::string_view::npos) std::abort();
  if (m.version.find("." + m.build) == std::string::npos) std::abort();
  return 0;
}
