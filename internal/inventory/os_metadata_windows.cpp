#include "internal/inventory/os_metadata_windows.h"

#include "internal/inventory/os_metadata.h"
#include "internal/powershell/powershell.h"
#include "internal/powershell/script_ascii_json.h"
#include "internal/platform/process.h"

namespace qm::agent {

// Read through the registry provider of the 64-bit powershell.exe that the
// 64-bit agent starts, so the 64-bit view; every value printed as text.
// Only what Constrained Language mode allows; the output is ASCII, every
// other character a JSON escape.
constexpr std::string_view kOsMetadataScriptBody = R"PS(
$ErrorActionPreference='Stop'
try { [Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false) } catch { }
$key = Get-ItemProperty -LiteralPath 'Registry::HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion'
$name = [string]$key.ProductName
$build = [string]$key.CurrentBuildNumber
if (-not $build) { $build = [string]$key.CurrentBuild }
$major = $key.CurrentMajorVersionNumber
$minor = $key.CurrentMinorVersionNumber
if ($null -eq $major -or $null -eq $minor) {
  $current = [string]$key.CurrentVersion
  if ($current -match '^(\d+)\.(\d+)$') {
    $major = $Matches[1]
    $minor = $Matches[2]
  } else {
    $major = [Environment]::OSVersion.Version.Major
    $minor = [Environment]::OSVersion.Version.Minor
  }
}
# The update build revision changes with every cumulative update, so it
# is read on each run. Missing is an empty string, not the valid numeric revision 0.
$revision = $key.UBR
$json = [ordered]@{
  os_name = $name
  os_major = [string]$major
  os_minor = [string]$minor
  os_build = $build
  os_revision = [string]$revision
} | ConvertTo-Json -Compress
)PS";
extern const std::string_view osMetadataScript = JoinedScript<kOsMetadataScriptBody, kAsciiJsonLine>::text;

OSMetadata collectOSMetadata() {
  const Result<PowerShellCommand> command = powerShellCommand(osMetadataScript);
  if (command.err) return {};
  const ScopedDeadline deadline(std::chrono::seconds(8));
  Result<std::string> run = platform::runProcess(command.value().program, command.value().args, deadline);
  if (run.err) return {};
  Result<OSMetadata> parsed = parseWindowsOSMetadata(run.value());
  if (parsed.err) return {};
  return parsed.value();
}

}  // namespace qm::agent
