#include "internal/inventory/powershell_json.h"

#include "internal/powershell/clixml.h"
#include "internal/base/json_read.h"
#include "internal/base/text.h"
#include "internal/platform/process.h"

namespace qm::agent {

Result<std::vector<Software>> runPowerShellInventory(const PowerShellCommand& command, const Deadline& deadline) {
  Result<std::string> run = platform::runProcess(command.program, command.args, deadline);
  if (!run.err) return parsePowerShellJSON(run.value());
  const runFailure failure = classifyRunFailure(deadline, run.err);
  if (failure.kind == runFailure::Timeout) return Errorf("coleta Windows excedeu o tempo limite: %w", {&failure.cause});
  if (!failure.stderrBytes.empty()) {
    return Errorf("coleta Windows falhou: %w (PowerShell stderr: %.400s)",
                  {&failure.cause, text::TrimSpace(powerShellStderrText(failure.stderrBytes))});
  }
  return Errorf("coleta Windows falhou: %w", {&failure.cause});
}

Result<std::vector<Software>> parsePowerShellJSON(std::string_view stdoutBytes) {
  std::string_view cleaned = cleanScriptOutput(stdoutBytes);
  if (cleaned.empty()) return Error::New("PowerShell não retornou dados do inventário");
  static const json::Bindings<Software> kFields{
      {"name", &Software::Name},     {"version", &Software::Version}, {"publisher", &Software::Publisher},
      {"source", &Software::Source}, {"hive", &Software::Hive},
  };
  std::vector<Software> list;
  if (Error e = json::DecodeArray(cleaned, kFields, list)) {
    return Errorf("JSON de inventário Windows inválido: %w (início do stdout: %.200s)", {&e, cleaned});
  }
  return list;
}

}  // namespace qm::agent
