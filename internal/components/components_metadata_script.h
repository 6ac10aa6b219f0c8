// The file metadata script (Windows PowerShell 5.1): reads a JSON array of
// file paths on standard input and prints, for each path in order, the
// file's ProductName, CompanyName and ProductVersion as one compact JSON
// array of {path, product, company, version, error}. Two texts: the
// machine-wide files' script ends with an exception, which the error trap
// reports, for a file that is gone (System.IO.FileNotFoundException) or
// cannot be read, as for a malformed list; the user hives' script makes
// such a file a row whose error says so ("missing", "unreadable"), which
// then costs only that user's file. ASCII with line feeds only; each
// begins and ends with a line feed.
#pragma once

#include <string_view>

#include "internal/powershell/script_ascii_json.h"

namespace qm::agent {

// The path list is assigned straight from ConvertFrom-Json: wrapping it in
// @() would make the whole list a single item in Windows PowerShell 5.1.
// The list arrives on standard input as pipeline input ($input), one line
// of JSON in ASCII. A malformed list throws the exception's type, which the
// error trap reports as the exception: Constrained Language mode cannot
// create the exception itself. The version resource is read by
// FileVersionInfo where the language mode allows the call, else through
// Get-Item with -Force; either way a hidden file is read like any other.
inline constexpr std::string_view kFileMetadataScriptBody = R"PS(
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
try {
  [Console]::InputEncoding = New-Object System.Text.UTF8Encoding $false
  [Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false
} catch { }

$fullLanguage = $ExecutionContext.SessionState.LanguageMode -eq 'FullLanguage'
$paths = (@($input) -join "`n") | ConvertFrom-Json
$rows = @(foreach ($path in $paths) {
  if (-not ($path -is [string]) -or [string]::IsNullOrWhiteSpace($path)) {
    throw [System.ArgumentException]
  }
  $row = [ordered]@{ path = $path; product = ''; company = ''; version = ''; error = '' }
  try {
    if (-not (Test-Path -LiteralPath $path -PathType Leaf)) {
      $row.error = 'missing'
    } else {
      if ($fullLanguage) {
        $info = [System.Diagnostics.FileVersionInfo]::GetVersionInfo($path)
      } else {
        $info = (Get-Item -LiteralPath $path -Force).VersionInfo
      }
      $row.product = [string]$info.ProductName
      $row.company = [string]$info.CompanyName
      $row.version = [string]$info.ProductVersion
    }
  } catch {
    if (-not $lenient) { throw }
    $row.error = 'unreadable'
  }
  if ($row.error -ne '' -and -not $lenient) { throw [System.IO.FileNotFoundException] }
  $row
})

$json = ConvertTo-Json -InputObject $rows -Depth 3 -Compress
)PS";

inline constexpr std::string_view kMachineMetadataHead = "\n$lenient = $false";
inline constexpr std::string_view kUserMetadataHead = "\n$lenient = $true";

// For the machine-wide files, and for the user hives' files.
inline constexpr std::string_view kFileMetadataScript =
    JoinedScript<kMachineMetadataHead, kFileMetadataScriptBody, kAsciiJsonLine>::text;
inline constexpr std::string_view kUserFileMetadataScript =
    JoinedScript<kUserMetadataHead, kFileMetadataScriptBody, kAsciiJsonLine>::text;

}  // namespace qm::agent
