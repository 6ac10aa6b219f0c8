#include "internal/agent/os_metadata_windows.h"

#include "internal/agent/os_metadata.h"
#include "internal/agent/powershell.h"
#include "internal/platform/process.h"

namespace qm::agent {

// The 64-bit view whatever PowerShell's own bitness; every value printed
// as text.
extern const std::string_view osMetadataScript = R"PS(
$ErrorActionPreference='Stop'
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false)
$base = [Microsoft.Win32.RegistryKey]::OpenBaseKey([Microsoft.Win32.RegistryHive]::LocalMachine, [Microsoft.Win32.RegistryView]::Registry64)
$key = $null
try {
  $key = $base.OpenSubKey('SOFTWARE\Microsoft\Windows NT\CurrentVersion')
  if ($null -eq $key) { throw 'Windows version registry key unavailable.' }
  $name = [string]$key.GetValue('ProductName')
  $build = [string]$key.GetValue('CurrentBuildNumber')
  if (-not $build) { $build = [string]$key.GetValue('CurrentBuild') }
  $major = $key.GetValue('CurrentMajorVersionNumber')
  $minor = $key.GetValue('CurrentMinorVersionNumber')
  if ($null -eq $major -or $null -eq $minor) {
    $current = [string]$key.GetValue('CurrentVersion')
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
  $revision = $key.GetValue('UBR')
  [pscustomobject]@{
    os_name = $name
    os_major = [string]$major
    os_minor = [string]$minor
    os_build = $build
    os_revision = [string]$revision
  } | ConvertTo-Json -Compress
} finally {
  if ($null -ne $key) { $key.Close() }
  $base.Close()
}
)PS";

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
