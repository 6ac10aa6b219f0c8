// The registry script's output, as any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/inventory/powershell_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view out(reinterpret_cast<const char*>(data), size);
  auto r = qm::agent::parsePowerShellJSON(out);
  // A failure always says why, and carries no entries.
  if (r.err && (r.err.message().empty() || r.hasValue())) std::abort();
  return 0;
}
