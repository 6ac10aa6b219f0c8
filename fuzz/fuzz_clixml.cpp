// A captured PowerShell standard error, as any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/powershell/clixml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string out = qm::agent::powerShellStderrText(in);
  // Only a CLIXML stream is changed, and decoding never lengthens it: every
  // escape and reference is longer than what it stands for.
  if (in.substr(0, 9) != "#< CLIXML" && out != in) std::abort();
  if (out.size() > in.size()) std::abort();
  return 0;
}
