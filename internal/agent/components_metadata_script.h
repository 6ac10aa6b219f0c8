// The file metadata script (Windows PowerShell 5.1): reads a JSON array of
// file paths on standard input and prints, for each path in order, the
// file's ProductName, CompanyName and ProductVersion as one compact JSON
// array of {path, product, company, version}. A malformed list or a file
// that is gone ends it with an exception, which the error trap reports.
// ASCII with line feeds only; it begins and ends with a line feed.
#pragma once

#include <string_view>

namespace qm::agent {

// The path list is assigned straight from ConvertFrom-Json: wrapping it in
// @() would make the whole list a single item in Windows PowerShell 5.1.
inline constexpr std::string_view kFileMetadataScript = R"PS(
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
[Console]::InputEncoding = New-Object System.Text.UTF8Encoding $false
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false

$paths = [Console]::In.ReadToEnd() | ConvertFrom-Json
$rows = New-Object System.Collections.Generic.List[object]
foreach ($path in $paths) {
  if (-not ($path -is [string]) -or [string]::IsNullOrWhiteSpace($path)) {
    throw (New-Object System.ArgumentException 'Invalid component path list shape.')
  }
  if (-not (Test-Path -LiteralPath $path -PathType Leaf)) {
    throw (New-Object System.IO.FileNotFoundException 'A component changed during collection. Retry the complete inventory.')
  }
  $info = [System.Diagnostics.FileVersionInfo]::GetVersionInfo($path)
  $rows.Add([ordered]@{ path = $path; product = [string]$info.ProductName; company = [string]$info.CompanyName; version = [string]$info.ProductVersion })
}

ConvertTo-Json -InputObject $rows.ToArray() -Depth 3 -Compress
)PS";

}  // namespace qm::agent
