#include "internal/powershell/powershell.h"

#include "internal/base/text.h"
#include "internal/base/winpath.h"
#include "internal/platform/platform.h"

namespace qm::agent {

namespace {
constexpr std::string_view kBOM = "\xEF\xBB\xBF";

std::string_view StripBOM(std::string_view s) {
  if (s.substr(0, kBOM.size()) == kBOM) s.remove_prefix(kBOM.size());
  return s;
}
}  // namespace

std::string encodedPowerShellScript(std::string_view script) {
  std::u16string units = text::ToUTF16(script);
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return text::Base64(bytes);
}

std::vector<std::string> powerShellArguments(std::string encoded) {
  return {"-NoLogo", "-NoProfile", "-NonInteractive", "-EncodedCommand", std::move(encoded)};
}

Result<std::string> powerShellProgram() {
  Result<std::string> system = platform::SystemDirectory();
  if (system.err) return system.err;
  return winpath::Join({system.value(), "WindowsPowerShell\\v1.0\\powershell.exe"});
}

Result<PowerShellCommand> powerShellCommand(std::string_view script) {
  Result<std::string> program = powerShellProgram();
  if (program.err) return program.err;
  return PowerShellCommand{std::move(program.value()), powerShellArguments(encodedPowerShellScript(script))};
}

std::string_view cleanComponentOutput(std::string_view out) { return StripBOM(text::TrimSpace(out)); }

std::string_view cleanScriptOutput(std::string_view out) { return text::TrimSpace(StripBOM(text::TrimSpace(out))); }

runFailure classifyRunFailure(const Deadline& deadline, const Error& runErr) {
  if (deadline.Done()) return {runFailure::Timeout, deadline.Err(), {}};
  if (auto exit = runErr.AsExit()) return {runFailure::Exit, runErr, *exit->stderrBytes};
  return {runFailure::Other, runErr, {}};
}

}  // namespace qm::agent
