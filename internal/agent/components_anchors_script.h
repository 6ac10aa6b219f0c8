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
try { [Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false } catch { }

# Listed once: a listing that fails leaves no drive fixed, as a failed
# drive query left its one path.
$fixedDrives = @{}
try {
  foreach ($disk in @(Get-CimInstance -ClassName Win32_LogicalDisk -Filter 'DriveType = 3')) { $fixedDrives[[string]$disk.DeviceID] = $true }
} catch {
  $fixedDrives = @{}
}

function LocalFixedPath([string]$path) {
  if ($path -notmatch '^([a-zA-Z]):\\' -or $path -match '["<>|\x00-\x1F]') { return $false }
  return [bool]$fixedDrives[$Matches[1] + ':']
}

function UnusableText([string]$text) {
  return ([string]::IsNullOrWhiteSpace($text) -or $text -match '[\x00-\x1F]')
}

function EnvironmentValue([string]$name) {
  if ($name -eq '') { return $null }
  try {
    $item = Get-Item -LiteralPath ('Env:' + $name) -ErrorAction SilentlyContinue
  } catch {
    return $null
  }
  if ($null -eq $item) { return $null }
  return [string]$item.Value
}

# %NAME% as Windows expands it: an unknown name stays as written, and its
# closing % may open the next reference.
function ExpandedText([string]$text) {
  $out = ''
  $at = 0
  while ($true) {
    $open = $text.IndexOf('%', $at)
    if ($open -lt 0) { break }
    $close = $text.IndexOf('%', $open + 1)
    if ($close -lt 0) { break }
    $value = EnvironmentValue ($text.Substring($open + 1, $close - $open - 1))
    if ($null -eq $value) {
      $out += $text.Substring($at, $close - $at)
      $at = $close
    } else {
      $out += $text.Substring($at, $open - $at) + $value
      $at = $close + 1
    }
  }
  return $out + $text.Substring($at)
}

# A local drive path made full as Windows does: . and .. resolved,
# separators made single backslashes, trailing dots and spaces dropped; a
# form that Windows refuses gives the empty text. A path that needs none of
# that is taken as it is.
function FullDrivePath([string]$path) {
  if ($path -match '[*?]' -or $path.IndexOf(':', 2) -ge 0) { return '' }
  if ($path -notmatch '[\\/]\.|[\\/][\\/]|/|[. ]$') {
    if ($path.Length -ge 260) { return '' }
    return $path
  }
  $kept = @{}
  $depth = 0
  foreach ($segment in ($path.Substring(3) -split '[\\/]')) {
    if ($segment -eq '' -or $segment -eq '.') { continue }
    if ($segment -eq '..') {
      if ($depth -gt 0) { $depth-- }
      continue
    }
    $kept[$depth] = $segment
    $depth++
  }
  $full = $path.Substring(0, 2) + '\' + (@(for ($i = 0; $i -lt $depth; $i++) { $kept[$i] }) -join '\')
  if ($path -notmatch '[\\/]$') {
    $full = $full.TrimEnd('.', ' ')
  } elseif ($depth -gt 0) {
    $full += '\'
  }
  if ($full.Length -ge 260) { return '' }
  return $full
}

function ExecutablePath($value) {
  $text = [string]$value
  if (UnusableText $text) { return '' }
  $text = $text.Trim()
  if ($text.IndexOf('%') -ge 0) { $text = ExpandedText $text }
  if ($text -match '^"([^"\r\n]+\.(?:exe|dll|ico))"') { return $Matches[1] }
  if ($text -match '^([a-zA-Z]:\\[^\r\n]*?\.(?:exe|dll|ico))(?:,[-0-9]+)?(?:\s|$)') { return $Matches[1] }
  return ''
}

function NormalizeInstallRoot($value) {
  $text = [string]$value
  if (UnusableText $text) { return '' }
  $text = $text.Trim().Trim('"')
  if ($text.IndexOf('%') -ge 0) { $text = ExpandedText $text }
  if (-not (LocalFixedPath $text)) { return '' }
  return (FullDrivePath $text).TrimEnd('\')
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

$userHives = @()
try {
  $userHives = @(Get-ChildItem -LiteralPath 'Registry::HKEY_USERS' -ErrorAction SilentlyContinue)
} catch {
  $userHives = @()
}
$keyPaths = @(
  'Registry::HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\*'
  'Registry::HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\*'
  foreach ($hive in $userHives) {
    if ($hive.PSChildName -match '^S-1-5-21-[0-9-]+$' -or $hive.PSChildName -match '^S-1-12-1-[0-9-]+$') {
      'Registry::HKEY_USERS\' + $hive.PSChildName + '\Software\Microsoft\Windows\CurrentVersion\Uninstall\*'
    }
  }
)

$sharedRoots = @(foreach ($name in @('ProgramFiles', 'ProgramFiles(x86)', 'ProgramData', 'PUBLIC', 'USERPROFILE', 'CommonProgramFiles', 'CommonProgramFiles(x86)')) {
  $folder = EnvironmentValue $name
  if (-not [string]::IsNullOrEmpty($folder)) { $folder }
})
$windowsFolder = EnvironmentValue 'WINDIR'

# The machine's anchors come first; then each user hive in turn, with at
# most $maxHiveAnchors anchors from the first $maxHiveEntries entries of
# its own, until $maxAnchors in all: a user's keys bound the work and
# cannot crowd out anyone else's.
$maxAnchors = 5000
$maxHiveAnchors = 500
$maxHiveEntries = 2000
$taken = 0
# Collected as the loop's output (an array grown with += costs quadratic
# time); a loop that emits nothing gives $null, not an empty array.
$anchors = foreach ($keyPath in $keyPaths) {
  if ($taken -ge $maxAnchors) { break }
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
    if ($taken -ge $maxAnchors -or ($origin -ne '' -and $originAnchors -ge $maxHiveAnchors)) { break }
    $displayName = [string]$entry.DisplayName
    $publisher = [string]$entry.Publisher
    if ([string]::IsNullOrEmpty($displayName) -or [string]::IsNullOrEmpty($publisher)) { continue }
    if ($entry.SystemComponent -eq 1) { continue }
    $root = NormalizeInstallRoot ([string]$entry.InstallLocation)
    $markers = @((ExecutablePath $entry.DisplayIcon), (ExecutablePath $entry.UninstallString))
    foreach ($marker in $markers) {
      if (-not (ExistingPackageFile $marker)) { continue }
      $candidate = $root
      if ($candidate -eq '') { $candidate = NormalizeInstallRoot ($marker -replace '[\\/][^\\/]*$', '') }
      if ($candidate -eq '') { continue }
      if ($sharedRoots -contains $candidate) { continue }
      if ($candidate -eq $candidate.Substring(0, 2)) { continue }
      if (-not [string]::IsNullOrEmpty($windowsFolder) -and $candidate.StartsWith($windowsFolder, [System.StringComparison]::OrdinalIgnoreCase)) { continue }
      if (-not $marker.StartsWith($candidate + '\', [System.StringComparison]::OrdinalIgnoreCase)) { continue }
      [ordered]@{ name = $displayName; publisher = $publisher; root = $candidate; marker = $marker; hive = $origin }
      $taken++
      $originAnchors++
      break
    }
  }
}
if ($null -eq $anchors) { $anchors = @() } else { $anchors = @($anchors) }

$json = ConvertTo-Json -InputObject $anchors -Depth 3 -Compress
-join @(foreach ($piece in ($json -split '([^\x00-\x7F])')) { if ($piece -match '^[^\x00-\x7F]$') { '\u{0:x4}' -f [int][char]$piece } else { $piece } })
)PS";

}  // namespace qm::agent
