#include "internal/agent/inventory_windows.h"

#include "internal/agent/powershell.h"
#include "internal/agent/script_ascii_json.h"
#include "internal/agent/powershell_json.h"

namespace qm::agent {

// Machine views first (64-bit, then 32-bit), then the loaded hive of each
// ordinary account; each record names the hive it came from (empty for the
// machine's), which decides its share of the upload. Duplicates are left
// to the de-duplication. Only what Constrained Language mode allows; the
// output is ASCII, every other character a JSON escape, so that no console
// code page can alter it.
constexpr std::string_view kRegistryInventoryScriptBody = R"PS(
$ProgressPreference = 'SilentlyContinue'
try { [Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false) } catch { }
# Only the hives of ordinary accounts, local, domain or cloud (Entra ID):
# no service accounts, no default profile and no per-user class hives.
$paths = @(
  'Registry::HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\*'
  'Registry::HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\*'
  Get-ChildItem -Path 'Registry::HKEY_USERS' -ErrorAction SilentlyContinue |
    Where-Object { $_.PSChildName -match '^S-1-5-21-[0-9-]+$' -or $_.PSChildName -match '^S-1-12-1-[0-9-]+$' } |
    ForEach-Object { 'Registry::HKEY_USERS\' + $_.PSChildName + '\Software\Microsoft\Windows\CurrentVersion\Uninstall\*' }
)
$apps = @(foreach ($path in $paths) {
  # The user hive a registration comes from; empty for the machine's.
  $origin = ''
  if ($path -like 'Registry::HKEY_USERS\*') { $origin = ($path -split '\\')[1] }
  Get-ItemProperty -Path $path -ErrorAction SilentlyContinue |
    Where-Object { $_.DisplayName -and $_.SystemComponent -ne 1 } |
    ForEach-Object {
      [ordered]@{
        name = [string]$_.DisplayName
        version = [string]$_.DisplayVersion
        publisher = [string]$_.Publisher
        source = 'registry'
        hive = $origin
      }
    }
})
$json = ConvertTo-Json -InputObject $apps -Depth 4 -Compress
)PS";
extern const std::string_view registryInventoryScript =
    JoinedScript<kRegistryInventoryScriptBody, kAsciiJsonLine>::text;

Result<std::vector<Software>> collectRegistryPlatform() {
  const Result<PowerShellCommand> command = powerShellCommand(registryInventoryScript);
  if (command.err) return Errorf("coleta Windows falhou: %w", {&command.err});
  const ScopedDeadline deadline(std::chrono::seconds(90));
  return runPowerShellInventory(command.value(), deadline);
}

}  // namespace qm::agent
