// The file metadata script (Windows PowerShell 5.1): reads a JSON array of
// file paths on standard input and prints, for each path in order, the
// file's ProductName, CompanyName and ProductVersion as one compact JSON
// array of {path, product, company, version}. A malformed list or a file
// that is gone ends it with an exception, which the error trap reports.
// ASCII with line feeds only; it begins and ends with a line feed.
#pragma once

#include <string_view>

#include "internal/agent/script_ascii_json.h"

namespace qm::agent {

// The path list is assigned straight from ConvertFrom-Json: wrapping it in
// @() would make the whole list a single item in Windows PowerShell 5.1.
// The list arrives on standard input as pipeline input ($input), one line
// of JSON in ASCII. A failure throws the exception's type, which the error
// trap reports as the exception: Constrained Language mode cannot create
// the exception itself.
inline constexpr std::string_view kFileMetadataScriptBody = R"PS(
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
try {
  [Console]::InputEncoding = New-Object System.Text.UTF8Encoding $false
  [Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false
} catch { }

$paths = (@($input) -join "`n") | ConvertFrom-Json
$rows = @(foreach ($path in $paths) {
  if (-not ($path -is [string]) -or [string]::IsNullOrWhiteSpace($path)) {
    throw [System.ArgumentException]
  }
  if (-not (Test-Path -LiteralPath $path -PathType Leaf)) {
    throw [System.IO.FileNotFoundException]
  }
  $info = (Get-Item -LiteralPath $path).VersionInfo
  [ordered]@{ path = $path; product = [string]$info.ProductName; company = [string]$info.CompanyName; version = [string]$info.ProductVersion }
})

$json = ConvertTo-Json -InputObject $rows -Depth 3 -Compress
)PS";

inline constexpr std::string_view kFileMetadataScript = JoinedScript<kFileMetadataScriptBody, kAsciiJsonLine>::text;

}  // namespace qm::agent
