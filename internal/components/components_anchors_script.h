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

#include "internal/powershell/script_ascii_json.h"

namespace qm::agent {

inline constexpr std::string_view kInstallationAnchorsScriptBody = R"PS(
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
try { [Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false } catch { }

# Full Language mode calls Windows' own functions; Constrained Language
# mode, which refuses them, takes the models below.
$fullLanguage = $ExecutionContext.SessionState.LanguageMode -eq 'FullLanguage'

# Drive ("C:") -> whether it is a fixed drive. Constrained: listed once
# through WMI, which can be broken or hang on a real machine: the query
# gets 10 s, and one that fails ends the script, so that the stage reports
# it instead of finding no fixed drive and no component.
$fixedDrives = @{}
if (-not $fullLanguage) {
  foreach ($disk in @(Get-CimInstance -ClassName Win32_LogicalDisk -Filter 'DriveType = 3' -OperationTimeoutSec 10 -ErrorAction Stop)) { $fixedDrives[[string]$disk.DeviceID] = $true }
}

# A local fixed drive's path: "X:\", no character a path cannot hold, and
# a drive known as fixed. Written out where it is needed, with FixedDrive
# called only for a drive not yet known: in the agent's PowerShell a
# function call costs more than all of an entry's own checks.
$localPathPattern = '^[a-zA-Z]:\\'
$notPathPattern = '["<>|\x00-\x1F]'

# Full: each drive's DriveInfo, asked once.
function FixedDrive([string]$path) {
  $fixed = $false
  if ($fullLanguage) { try { $fixed = (New-Object System.IO.DriveInfo ([System.IO.Path]::GetPathRoot($path))).DriveType -eq 'Fixed' } catch { $fixed = $false } }
  $fixedDrives[$path.Substring(0, 2)] = $fixed
  return $fixed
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

# %NAME% references. Constrained, as Windows expands them: an unknown name
# stays as written, and its closing % may open the next reference.
function ExpandedText([string]$text) {
  if ($fullLanguage) { return [Environment]::ExpandEnvironmentVariables($text) }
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

# Constrained Language mode's GetFullPath for a local drive path: the path
# made full, or the empty text where GetFullPath throws for a malformed or
# too long path. By Windows' documented rules: / is \ and a run of
# separators one; . and .. segments resolved, never above the root; a
# segment's single trailing period removed; all trailing periods and
# spaces removed unless the path ends with a separator; a colon past the
# drive, a wildcard or 260 characters refused. A path that none of that
# changes is taken as it is (MarkerRoots tests for that before calling).
function FullDrivePath([string]$path) {
  if ($path -match '[*?]' -or $path.IndexOf(':', 2) -ge 0) { return '' }
  if ($path -cnotmatch '/|\\\\|\\\.|\.\\|[. ]$') {
    if ($path.Length -ge 260) { return '' }
    return $path
  }
  $kept = @{}
  $depth = 0
  foreach ($segment in ($path.Substring(3) -csplit '[\\/]+')) {
    if ($segment -eq '' -or $segment -eq '.') { continue }
    if ($segment -eq '..') {
      if ($depth -gt 0) { $depth-- }
      continue
    }
    if ($segment -cmatch '[^.]\.$') { $segment = $segment.Substring(0, $segment.Length - 1) }
    $kept[$depth] = $segment
    $depth++
  }
  $full = $path.Substring(0, 2) + '\' + (@(for ($i = 0; $i -lt $depth; $i++) { $kept[$i] }) -join '\')
  if ($path -cnotmatch '[\\/]$') {
    $full = $full.TrimEnd('.', ' ')
  } elseif ($depth -gt 0) {
    $full += '\'
  }
  if ($full.Length -ge 260) { return '' }
  return $full
}

# For each named entry, the package folder of each of its markers, in the
# markers' order: the empty text for a marker that is not a file. The
# folder is InstallLocation's, else the marker's own, each trimmed,
# unquoted, expanded, on a local fixed drive, made full, without trailing
# backslashes; else the empty text. One call for all the entries of a
# key: in the agent's PowerShell a function call costs more than all of an
# entry's own checks, so the rule runs inline here, and Constrained
# Language mode's model of GetFullPath is called only for a path with
# something to normalise.
function MarkerRoots($named) {
  foreach ($entry in $named) {
    $locationRoot = $null
    $roots = foreach ($marker in $entry.markers) {
      if (-not $isFile[$marker]) {
        ''
        continue
      }
      $root = ''
      foreach ($source in 'location', 'folder') {
        if ($source -eq 'location') {
          if ($null -ne $locationRoot) {
            $root = $locationRoot
            continue
          }
          $path = $entry.location
        } elseif ($root -ne '') {
          break
        } else {
          if ($fullLanguage) { $path = [System.IO.Path]::GetDirectoryName($marker) } else { $path = $marker -replace '[\\/][^\\/]*$', '' }
        }
        $root = ''
        if (-not [string]::IsNullOrWhiteSpace($path) -and $path -notmatch '[\x00-\x1F]') {
          $path = $path.Trim().Trim('"')
          if ($path.IndexOf('%') -ge 0) { $path = ExpandedText $path }
          if ($path -match $localPathPattern -and $path -notmatch $notPathPattern) {
            $fixed = $fixedDrives[$path.Substring(0, 2)]
            if ($null -eq $fixed) { $fixed = FixedDrive $path }
            if ($fixed) {
              if ($fullLanguage) { try { $root = [System.IO.Path]::GetFullPath($path).TrimEnd('\') } catch [System.ArgumentException], [System.NotSupportedException], [System.IO.PathTooLongException] { $root = '' } }
              elseif ($path -cnotmatch '[*?]|/|\\\\|\\\.|\.\\|[. ]$' -and $path.IndexOf(':', 2) -lt 0 -and $path.Length -lt 260) { $root = $path.TrimEnd('\') }
              else { $root = (FullDrivePath $path).TrimEnd('\') }
            }
          }
        }
        if ($source -eq 'location') { $locationRoot = $root }
      }
      $root
    }
    ,@($roots)
  }
}

# At most $maxText characters of a user's registry text (the upload keeps
# 255), never half a surrogate pair; the machine's pass unchanged.
$maxText = 255
function BoundedText([string]$text) {
  $text = $text.Substring(0, $maxText)
  if ($text -cmatch '[\uD800-\uDBFF]$') { $text = $text.Substring(0, $maxText - 1) }
  return $text
}

# Whether each candidate file exists (Test-Path, its errors terminating),
# recorded in $isFile; a test that throws one of the exceptions of a
# malformed path means no. One call for all, which costs far less than one
# a file; one a file only when that call throws.
$isFile = @{}
function TestFiles([string[]]$paths) {
  try {
    $found = @(Test-Path -LiteralPath $paths -PathType Leaf -ErrorAction Stop)
    for ($i = 0; $i -lt $paths.Count; $i++) { $isFile[$paths[$i]] = [bool]$found[$i] }
  } catch [System.ArgumentException], [System.NotSupportedException], [System.IO.PathTooLongException] {
    if ($paths.Count -eq 1) { $isFile[$paths[0]] = $false } else { foreach ($path in $paths) { TestFiles @($path) } }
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
$windowsFolder = [string](EnvironmentValue 'WINDIR')

# The machine's anchors come first, all of them up to one past
# $maxAnchors, which the agent refuses; then each user hive in turn, with
# at most $maxHiveAnchors anchors and $maxHiveBytes of output from the
# first $maxHiveEntries entries of its own, until $maxAnchors anchors or
# $maxBytes in all: a user's keys bound the work and the output, and
# cannot crowd out anyone else's. An anchor costs at most six bytes a
# character (a \uXXXX escape) and 64 for its keys, so what the users add
# stays under the agent's 16 MiB cap on a script's output.
$maxAnchors = 5000
$maxHiveAnchors = 500
$maxHiveEntries = 2000
$maxBytes = 14MB
$maxHiveBytes = 1MB
$taken = 0
$bytes = 0
# Collected as the loop's output (an array grown with += costs quadratic
# time); a loop that emits nothing gives $null, not an empty array.
$anchors = foreach ($keyPath in $keyPaths) {
  if ($taken -gt $maxAnchors) { break }
  $origin = ''
  $originAnchors = 0
  $originBytes = 0
  $originMaxAnchors = $maxAnchors + 1 - $taken
  $entries = @()
  try {
    if ($keyPath -like 'Registry::HKEY_USERS\*') {
      $origin = ($keyPath -split '\\')[1]
      $originMaxAnchors = $maxHiveAnchors
      if ($maxAnchors - $taken -lt $originMaxAnchors) { $originMaxAnchors = $maxAnchors - $taken }
      $entries = @(Get-ItemProperty -Path $keyPath -ErrorAction SilentlyContinue | Select-Object -First $maxHiveEntries)
    } else {
      $entries = @(Get-ItemProperty -Path $keyPath -ErrorAction SilentlyContinue)
    }
  } catch {
    $entries = @()
  }
  # First the entries that name a candidate marker: DisplayIcon's, then
  # UninstallString's. A value that neither begins with a quote or a drive
  # nor holds a %, or that holds a control character, names none.
  $untested = @{}
  $named = foreach ($entry in $entries) {
    $displayName = [string]$entry.DisplayName
    $publisher = [string]$entry.Publisher
    if ($displayName -eq '' -or $publisher -eq '' -or $entry.SystemComponent -eq 1) { continue }
    $markers = foreach ($value in ([string]$entry.DisplayIcon), ([string]$entry.UninstallString)) {
      if ($value -notmatch '^\s*(?:"|[a-zA-Z]:\\)|%' -or $value -match '[\x00-\x1F]') { continue }
      $text = $value.Trim()
      if ($text.IndexOf('%') -ge 0) { $text = ExpandedText $text }
      if ($text -match '^"([^"\r\n]+\.(?:exe|dll|ico))"') {
        $marker = $Matches[1]
      } elseif ($text -match '^([a-zA-Z]:\\[^\r\n]*?\.(?:exe|dll|ico))(?:,[-0-9]+)?(?:\s|$)') {
        $marker = $Matches[1]
      } else {
        continue
      }
      if ($null -eq $isFile[$marker]) {
        $fixed = $false
        if ($marker.Length -lt 260 -and $marker.IndexOf(':', 2) -lt 0 -and $marker -match $localPathPattern -and $marker -notmatch $notPathPattern) {
          $fixed = $fixedDrives[$marker.Substring(0, 2)]
          if ($null -eq $fixed) { $fixed = FixedDrive $marker }
        }
        if ($fixed) { $untested[$marker] = $true } else { $isFile[$marker] = $false }
      }
      $marker
    }
    if ($null -ne $markers) { @{ name = $displayName; publisher = $publisher; location = [string]$entry.InstallLocation; markers = @($markers) } }
  }
  if ($untested.Count -gt 0) { TestFiles @($untested.Keys) }
  $markerRoots = @(MarkerRoots $named)
  $at = -1
  foreach ($entry in $named) {
    $at++
    if ($originAnchors -ge $originMaxAnchors) { break }
    $roots = $markerRoots[$at]
    for ($m = 0; $m -lt $roots.Count; $m++) {
      $candidate = $roots[$m]
      if ($candidate -eq '') { continue }
      $marker = $entry.markers[$m]
      if ($sharedRoots -contains $candidate) { continue }
      if ($candidate -eq $candidate.Substring(0, 2)) { continue }
      if ($windowsFolder -ne '' -and $candidate.StartsWith($windowsFolder, [System.StringComparison]::OrdinalIgnoreCase)) { continue }
      if (-not $marker.StartsWith($candidate + '\', [System.StringComparison]::OrdinalIgnoreCase)) { continue }
      $name = $entry.name
      if ($origin -ne '' -and $name.Length -gt $maxText) { $name = BoundedText $name }
      $by = $entry.publisher
      if ($origin -ne '' -and $by.Length -gt $maxText) { $by = BoundedText $by }
      $cost = 6 * ($name.Length + $by.Length + $candidate.Length + $marker.Length + $origin.Length) + 64
      if ($origin -ne '' -and ($bytes + $cost -gt $maxBytes -or $originBytes + $cost -gt $maxHiveBytes)) {
        $originAnchors = $originMaxAnchors
        break
      }
      [ordered]@{ name = $name; publisher = $by; root = $candidate; marker = $marker; hive = $origin }
      $taken++
      $bytes += $cost
      $originAnchors++
      $originBytes += $cost
      break
    }
  }
}
if ($null -eq $anchors) { $anchors = @() } else { $anchors = @($anchors) }

$json = ConvertTo-Json -InputObject $anchors -Depth 3 -Compress
)PS";

inline constexpr std::string_view kInstallationAnchorsScript =
    JoinedScript<kInstallationAnchorsScriptBody, kAsciiJsonLine>::text;

}  // namespace qm::agent
