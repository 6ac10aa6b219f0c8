// The installation anchors script as the agent carried it before it kept
// to what Constrained Language mode allows: .NET types created and called
// (UTF8Encoding, List, DriveInfo, Path, Environment). Kept to show that it
// fails in that mode and that the script the agent carries now finds the
// same anchors.
#pragma once

#include <string_view>

namespace qm::agent {

inline constexpr std::string_view kFullLanguageAnchorsScript = R"PS(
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

$anchors = New-Object System.Collections.Generic.List[object]
foreach ($keyPath in $keyPaths) {
  $entries = @()
  try {
    $entries = @(Get-ItemProperty -Path $keyPath -ErrorAction SilentlyContinue)
  } catch {
    $entries = @()
  }
  foreach ($entry in $entries) {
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
      $anchors.Add([ordered]@{ name = $displayName; publisher = $publisher; root = $candidate; marker = $marker })
      break
    }
  }
}

ConvertTo-Json -InputObject $anchors.ToArray() -Depth 3 -Compress
)PS";

}  // namespace qm::agent
