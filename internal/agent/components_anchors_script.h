// The installation anchors script (Windows PowerShell 5.1): lists the
// uninstall entries whose registry data proves a package folder on a local
// fixed drive, as one compact JSON array of {name, publisher, root, marker,
// hive}, hive being the user hive of the entry (empty for machine-wide).
// The user hives are those of ordinary accounts, local, domain or cloud
// (Entra ID); a hive the account cannot open (a standard user and the
// service accounts' hives) costs only itself, and a listing of HKEY_USERS
// that fails outright still leaves the machine-wide keys.
// ASCII with line feeds only; it begins and ends with a line feed.
#pragma once

#include <string_view>

namespace qm::agent {

inline constexpr std::string_view kInstallationAnchorsScript = R"PS(
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false

function LocalFixedPath([string]$path) {
  if ($path -notmatch '^[a-zA-Z]:\\' -or $path.StartsWith('\\', [System.StringComparison]::Ordinal)) {
    return $false
  }
  try {
    $drive = New-Object System.IO.DriveInfo ([System.IO.Path]::GetPathRoot($path))
    return ($drive.DriveType -eq [System.IO.DriveType]::Fixed)
  } catch {
    return $false
  }
}

function UnusableText([string]$text) {
  return ([string]::IsNullOrWhiteSpace($text) -or $text -match '[\x00-\x1F]')
}

function ExecutablePath($value) {
  $text = [string]$value
  if (UnusableText $text) { return '' }
  $text = [Environment]::ExpandEnvironmentVariables($text.Trim())
  if ($text -match '^"([^"\r\n]+\.(?:exe|dll|ico))"') { return $Matches[1] }
  if ($text -match '^([a-zA-Z]:\\[^\r\n]*?\.(?:exe|dll|ico))(?:,[-0-9]+)?(?:\s|$)') { return $Matches[1] }
  return ''
}

function NormalizeInstallRoot($value) {
  $text = [string]$value
  if (UnusableText $text) { return '' }
  try {
    $text = [Environment]::ExpandEnvironmentVariables($text.Trim().Trim('"'))
    if (-not (LocalFixedPath $text)) { return '' }
    return [System.IO.Path]::GetFullPath($text).TrimEnd('\')
  } catch [System.ArgumentException], [System.NotSupportedException], [System.IO.PathTooLongException] {
    return ''
  }
}

function ExistingPackageFile($value) {
  $text = [string]$value
  if ((UnusableText $text) -or -not (LocalFixedPath $text)) { return $false }
  try {
    return [bool](Test-Path -LiteralPath $text -PathType Leaf -ErrorAction Stop)
  } catch [System.ArgumentException], [System.NotSupportedException], [System.IO.PathTooLongException] {
    return $false
  }
}

$keyPaths = New-Object System.Collections.Generic.List[string]
$keyPaths.Add('Registry::HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\*')
$keyPaths.Add('Registry::HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\*')
$userHives = @()
try {
  $userHives = @(Get-ChildItem -LiteralPath 'Registry::HKEY_USERS' -ErrorAction SilentlyContinue)
} catch {
  $userHives = @()
}
foreach ($hive in $userHives) {
  if ($hive.PSChildName -match '^S-1-5-21-[0-9-]+$' -or $hive.PSChildName -match '^S-1-12-1-[0-9-]+$') {
    $keyPaths.Add('Registry::HKEY_USERS\' + $hive.PSChildName + '\Software\Microsoft\Windows\CurrentVersion\Uninstall\*')
  }
}

$sharedRoots = @()
foreach ($name in @('ProgramFiles', 'ProgramFiles(x86)', 'ProgramData', 'PUBLIC', 'USERPROFILE', 'CommonProgramFiles', 'CommonProgramFiles(x86)')) {
  $folder = [Environment]::GetEnvironmentVariable($name)
  if (-not [string]::IsNullOrEmpty($folder)) { $sharedRoots += $folder }
}
$windowsFolder = [Environment]::GetEnvironmentVariable('WINDIR')

# The machine's anchors come first; then each user hive in turn, with at
# most $maxHiveAnchors anchors from the first $maxHiveEntries entries of
# its own, until $maxAnchors in all: a user's keys bound the work and
# cannot crowd out anyone else's.
$maxAnchors = 5000
$maxHiveAnchors = 500
$maxHiveEntries = 2000
$anchors = New-Object System.Collections.Generic.List[object]
foreach ($keyPath in $keyPaths) {
  if ($anchors.Count -ge $maxAnchors) { break }
  $origin = ''
  if ($keyPath -like 'Registry::HKEY_USERS\*') { $origin = ($keyPath -split '\\')[1] }
  $originAnchors = 0
  $entries = @()
  try {
    if ($origin -eq '') {
      $entries = @(Get-ItemProperty -Path $keyPath -ErrorAction SilentlyContinue)
    } else {
      $entries = @(Get-ItemProperty -Path $keyPath -ErrorAction SilentlyContinue | Select-Object -First $maxHiveEntries)
    }
  } catch {
    $entries = @()
  }
  foreach ($entry in $entries) {
    if ($anchors.Count -ge $maxAnchors -or ($origin -ne '' -and $originAnchors -ge $maxHiveAnchors)) { break }
    $displayName = [string]$entry.DisplayName
    $publisher = [string]$entry.Publisher
    if ([string]::IsNullOrEmpty($displayName) -or [string]::IsNullOrEmpty($publisher)) { continue }
    if ($entry.SystemComponent -eq 1) { continue }
    $root = NormalizeInstallRoot ([string]$entry.InstallLocation)
    $markers = @((ExecutablePath $entry.DisplayIcon), (ExecutablePath $entry.UninstallString))
    foreach ($marker in $markers) {
      if (-not (ExistingPackageFile $marker)) { continue }
      $candidate = $root
      if ($candidate -eq '') { $candidate = NormalizeInstallRoot ([System.IO.Path]::GetDirectoryName($marker)) }
      if ($candidate -eq '') { continue }
      if ($sharedRoots -contains $candidate) { continue }
      if ($candidate -eq [System.IO.Path]::GetPathRoot($candidate).TrimEnd('\')) { continue }
      if (-not [string]::IsNullOrEmpty($windowsFolder) -and $candidate.StartsWith($windowsFolder, [System.StringComparison]::OrdinalIgnoreCase)) { continue }
      if (-not $marker.StartsWith($candidate + '\', [System.StringComparison]::OrdinalIgnoreCase)) { continue }
      $anchors.Add([ordered]@{ name = $displayName; publisher = $publisher; root = $candidate; marker = $marker; hive = $origin })
      $originAnchors++
      break
    }
  }
}

ConvertTo-Json -InputObject $anchors.ToArray() -Depth 3 -Compress
)PS";

}  // namespace qm::agent
