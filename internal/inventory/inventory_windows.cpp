#include "internal/inventory/inventory_windows.h"

#include "internal/powershell/powershell.h"
#include "internal/powershell/script_ascii_json.h"
#include "internal/inventory/powershell_json.h"

namespace qm::agent {

// Machine views first (64-bit, then 32-bit), then the loaded hive of each
// ordinary account; each record names the hive it came from (empty for the
// machine's), which decides its share of the upload. Duplicates are left
// to the de-duplication. Only what Constrained Language mode allows; the
// output is ASCII, every other character a JSON escape, so that no console
// code page can alter it.
//
// Machine-wide entries are printed whole: their texts are their identity.
// What a user hive adds is bounded, so that no user can push the output
// past the cap on a child's output (16 MiB) or the time past the deadline:
// its first 2000 uninstall entries are read, each text cut to 512 UTF-16
// units (never half a surrogate pair; the upload keeps 255 characters), and
// records are kept in order while their cost (the three texts, the hive's
// name and 70 for the record's fixed part) fits the hive's share: 250,000,
// or less when the hives together would pass 1,000,000. A printed character
// takes at most six bytes (a JSON escape), so all hives together print at
// most 6 MB. The per-entry work is inline statements: in Windows PowerShell
// each command or script-block call costs more than the entry itself.
constexpr std::string_view kRegistryInventoryScriptBody = R"PS(
$ProgressPreference = 'SilentlyContinue'
try { [Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false) } catch { }
# Only the hives of ordinary accounts, local, domain or cloud (Entra ID):
# no service accounts, no default profile and no per-user class hives.
$hives = @(Get-ChildItem -Path 'Registry::HKEY_USERS' -ErrorAction SilentlyContinue |
  Where-Object { $_.PSChildName -match '^S-1-5-21-[0-9-]+$' -or $_.PSChildName -match '^S-1-12-1-[0-9-]+$' } |
  ForEach-Object { $_.PSChildName })
$uninstall = '\Microsoft\Windows\CurrentVersion\Uninstall\*'
$maxHiveEntries = 2000
$maxHiveText = 512
$hiveShare = 250000
if ($hives.Count -gt 0 -and 1000000 / $hives.Count -lt $hiveShare) { $hiveShare = 1000000 / $hives.Count }
$apps = @(
  foreach ($view in 'SOFTWARE', 'SOFTWARE\WOW6432Node') {
    foreach ($e in Get-ItemProperty -Path ('Registry::HKEY_LOCAL_MACHINE\' + $view + $uninstall) -ErrorAction SilentlyContinue) {
      if ($e.DisplayName -and $e.SystemComponent -ne 1) {
        [ordered]@{ name = [string]$e.DisplayName; version = [string]$e.DisplayVersion; publisher = [string]$e.Publisher; source = 'registry'; hive = '' }
      }
    }
  }
  foreach ($hive in $hives) {
    $left = $hiveShare
    foreach ($e in @(Get-ItemProperty -Path ('Registry::HKEY_USERS\' + $hive + '\Software' + $uninstall) -ErrorAction SilentlyContinue | Select-Object -First $maxHiveEntries)) {
      if ($e.DisplayName -and $e.SystemComponent -ne 1) {
        $texts = @([string]$e.DisplayName, [string]$e.DisplayVersion, [string]$e.Publisher)
        for ($i = 0; $i -lt 3; $i++) {
          $text = $texts[$i]
          if ($text.Length -gt $maxHiveText) {
            $cut = $maxHiveText
            if ([int]$text[$cut - 1] -ge 0xD800 -and [int]$text[$cut - 1] -le 0xDBFF) { $cut-- }
            $texts[$i] = $text.Substring(0, $cut)
          }
        }
        $left -= $texts[0].Length + $texts[1].Length + $texts[2].Length + $hive.Length + 70
        if ($left -lt 0) { break }
        [ordered]@{ name = $texts[0]; version = $texts[1]; publisher = $texts[2]; source = 'registry'; hive = $hive }
      }
    }
  }
)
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
