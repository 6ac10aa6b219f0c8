# Serves the machine data of the agent's PowerShell scripts from a fixture,
# so that PowerShell 7 on Linux runs every other line of them for real.
#
# The test dot-sources this file before the script's text is compiled (see
# fixture_script.h), in Full Language mode whatever mode the script then
# runs in: its functions stay trusted, as PowerShell's own cmdlets are. It
# reads the JSON file named by QM_PS_FIXTURE:
#
#   keys      registry keys by full path (HKEY_LOCAL_MACHINE\..., HKEY_USERS\...),
#             each an object of values, in registry order: a JSON text is
#             REG_SZ, an integer REG_DWORD, {"qword": n}, {"multi": [...]},
#             {"binary": [bytes]} and {"expand": "%X%..."} the other kinds.
#             The keys above a listed key exist (a hive is HKEY_USERS\NAME).
#   denied    keys that refuse to be opened, and so everything below them:
#             reading one, or listing its parent, gives an access-denied error.
#   throws    keys whose reading ends the command with a terminating error.
#   drives    drive letter to System.IO.DriveType name; default {"C": "Fixed"};
#             the text "fails" makes the listing of drives fail.
#   wmi       "fails" or "hangs": what the WMI query of the drives does.
#   versions  version resources by Windows file path: ProductName,
#             CompanyName, ProductVersion (a missing field is absent).
#
# Files are those of the simulated machine: X:\rest is
# $QUENMORA_SIM_ROOT/x/rest, as the agent's development-host build maps it
# (spelled exactly; no letter-case folding).
#
# The cmdlets the scripts call on machine data are shadowed by functions of
# the same name (Get-ChildItem, Get-ItemProperty, Get-Item, Test-Path and
# Get-CimInstance). A file's VersionInfo is PowerShell's own (its type data)
# unless the fixture gives the file a version resource. Scripts that still
# create System.IO.DriveInfo or call System.IO.Path have them replaced by
# QmDriveInfo and Windows' documented answers below (see fixture_script.cpp); nothing
# else is shadowed, so that a constrained script is refused what
# PowerShell refuses it.

class QmFixture {
  static [object] $Data
  # Lower-cased key path -> ordered values; every key, listed or implied.
  static [System.Collections.Specialized.OrderedDictionary] $Keys
  static [string[]] $Denied
  static [string[]] $Throws

  static [void] Load([string]$file) {
    $doc = [System.IO.File]::ReadAllText($file) | ConvertFrom-Json
    [QmFixture]::Data = $doc
    [QmFixture]::Keys = [ordered]@{}
    [QmFixture]::Denied = @($doc.denied | Where-Object { $_ } | ForEach-Object { $_.ToLowerInvariant() })
    [QmFixture]::Throws = @($doc.throws | Where-Object { $_ } | ForEach-Object { $_.ToLowerInvariant() })
    $all = @()
    if ($null -ne $doc.keys) { $all += @($doc.keys.PSObject.Properties | ForEach-Object { $_.Name }) }
    $all += [QmFixture]::Denied
    foreach ($path in $all) {
      $parts = $path.Split('\')
      for ($i = 1; $i -le $parts.Count; $i++) {
        $key = ($parts[0..($i - 1)] -join '\')
        $lower = $key.ToLowerInvariant()
        if (-not [QmFixture]::Keys.Contains($lower)) { [QmFixture]::Keys[$lower] = [ordered]@{ Path = $key; Values = $null } }
      }
    }
    if ($null -ne $doc.keys) {
      foreach ($p in $doc.keys.PSObject.Properties) { [QmFixture]::Keys[$p.Name.ToLowerInvariant()].Values = $p.Value }
    }
  }

  static [bool] Under([string]$path, [string[]]$list) {
    $lower = $path.ToLowerInvariant()
    foreach ($item in $list) {
      if ($lower -eq $item -or $lower.StartsWith($item + '\')) { return $true }
    }
    return $false
  }

  static [bool] IsDenied([string]$path) { return [QmFixture]::Under($path, [QmFixture]::Denied) }
  static [bool] IsThrowing([string]$path) { return [QmFixture]::Under($path, [QmFixture]::Throws) }
  static [bool] Exists([string]$path) { return [QmFixture]::Keys.Contains($path.ToLowerInvariant()) }

  # The full paths of the subkeys of a key, in fixture order.
  static [string[]] SubKeys([string]$path) {
    $prefix = $path.ToLowerInvariant() + '\'
    $out = @()
    foreach ($k in [QmFixture]::Keys.Keys) {
      if ($k.StartsWith($prefix) -and $k.IndexOf('\', $prefix.Length) -lt 0) { $out += [QmFixture]::Keys[$k].Path }
    }
    return $out
  }

  # A value as the registry gives it to PowerShell.
  static [object] Typed([object]$raw) {
    if ($raw -is [string]) { return $raw }
    if ($raw -is [long] -or $raw -is [int]) { return [int]$raw }
    if ($raw.PSObject.Properties['qword']) { return [long]$raw.qword }
    if ($raw.PSObject.Properties['multi']) { return [string[]]@($raw.multi) }
    if ($raw.PSObject.Properties['binary']) { return [byte[]]@($raw.binary) }
    if ($raw.PSObject.Properties['expand']) { return [Environment]::ExpandEnvironmentVariables($raw.expand) }
    throw "fixture: unknown registry value $raw"
  }

  # The named values of a key (name -> typed value), in fixture order.
  static [System.Collections.Specialized.OrderedDictionary] Values([string]$path) {
    $out = [ordered]@{}
    $values = [QmFixture]::Keys[$path.ToLowerInvariant()].Values
    if ($null -ne $values) {
      foreach ($p in $values.PSObject.Properties) {
        if ($null -ne $p.Value) { $out[$p.Name] = [QmFixture]::Typed($p.Value) }
      }
    }
    return $out
  }

  # X:\rest on the simulated machine; any other path unchanged.
  static [string] HostPath([string]$path) {
    if ($path -match '^([a-zA-Z]):\\(.*)$') {
      return $env:QUENMORA_SIM_ROOT + '/' + $Matches[1].ToLowerInvariant() + '/' + $Matches[2].Replace('\', '/')
    }
    return $path
  }

  static [string[]] HostPaths([string[]]$paths) {
    $out = [string[]]::new($paths.Count)
    for ($i = 0; $i -lt $paths.Count; $i++) { $out[$i] = [QmFixture]::HostPath($paths[$i]) }
    return $out
  }

  static [object] Drive([string]$root) {
    if ($root -notmatch '^([a-zA-Z]):\\?$') { throw [System.ArgumentException]::new('Object must be a root directory ("C:\") or a drive letter ("C").') }
    $letter = $Matches[1].ToUpperInvariant()
    $type = 'NoRootDirectory'
    $drives = [QmFixture]::Drives()
    if ($drives.Contains($letter)) { $type = $drives[$letter] }
    return [pscustomobject]@{ Name = $letter + ':\'; DriveType = [System.IO.DriveType]$type }
  }

  # Drive letter -> System.IO.DriveType name, of every drive there is.
  static [System.Collections.Specialized.OrderedDictionary] Drives() {
    $drives = [QmFixture]::Data.drives
    $out = [ordered]@{}
    if ($null -eq $drives) { $out['C'] = 'Fixed'; return $out }
    if ($drives -is [string]) { throw [System.Runtime.InteropServices.COMException]::new('fixture: the drive listing fails') }
    foreach ($p in $drives.PSObject.Properties) { $out[$p.Name.ToUpperInvariant()] = [string]$p.Value }
    return $out
  }

  # FileVersionInfo of a file of the simulated machine: the fixture's
  # version resource, else PowerShell's own of the file.
  static [object] VersionInfo([string]$path) {
    $entry = [QmFixture]::Version($path)
    $info = [System.Diagnostics.FileVersionInfo]::GetVersionInfo([QmFixture]::HostPath($path))
    if ($null -eq $entry) { return $info }
    return [pscustomobject]@{ FileName = $path; ProductName = $entry.ProductName; CompanyName = $entry.CompanyName; ProductVersion = $entry.ProductVersion }
  }

  static [object] Version([string]$path) {
    $versions = [QmFixture]::Data.versions
    if ($null -eq $versions) { return $null }
    foreach ($p in $versions.PSObject.Properties) {
      if ($p.Name -eq $path) { return $p.Value }
    }
    return $null
  }
}

function QmRegistryError([System.Management.Automation.PSCmdlet]$cmdlet, [string]$path, [string]$command) {
  $exception = [System.Security.SecurityException]::new('Requested registry access is not allowed.')
  $record = [System.Management.Automation.ErrorRecord]::new($exception,
    "System.Security.SecurityException,Microsoft.PowerShell.Commands.$command", 'PermissionDenied', $path)
  $cmdlet.WriteError($record)
}

function QmRegistryThrow([System.Management.Automation.PSCmdlet]$cmdlet, [string]$path, [string]$command) {
  $exception = [System.IO.IOException]::new('Illegal operation attempted on a registry key that has been marked for deletion.')
  $record = [System.Management.Automation.ErrorRecord]::new($exception,
    "System.IO.IOException,Microsoft.PowerShell.Commands.$command", 'ReadError', $path)
  $cmdlet.ThrowTerminatingError($record)
}

function QmRegistryPaths([string[]]$paths) {
  foreach ($p in $paths) { if ($p -notmatch '^Registry::') { return $null } }
  return @($paths | ForEach-Object { $_ -replace '^Registry::', '' })
}

function Get-ChildItem {
  [CmdletBinding()]
  param([Parameter(Position = 0)][string[]]$Path, [string[]]$LiteralPath)
  $keys = QmRegistryPaths (@($Path) + @($LiteralPath) | Where-Object { $_ })
  if ($null -eq $keys) { Microsoft.PowerShell.Management\Get-ChildItem @PSBoundParameters; return }
  foreach ($key in $keys) {
    if ([QmFixture]::IsThrowing($key)) { QmRegistryThrow $PSCmdlet $key 'GetChildItemCommand' }
    if ([QmFixture]::IsDenied($key)) { QmRegistryError $PSCmdlet $key 'GetChildItemCommand'; continue }
    foreach ($sub in [QmFixture]::SubKeys($key)) {
      # Each subkey is opened to be listed: an unreadable one is an error.
      if ([QmFixture]::IsDenied($sub)) { QmRegistryError $PSCmdlet $sub 'GetChildItemCommand'; continue }
      [pscustomobject]@{ Name = $sub; PSChildName = $sub.Substring($key.Length + 1) }
    }
  }
}

function Get-ItemProperty {
  [CmdletBinding()]
  param([Parameter(Position = 0)][string[]]$Path, [string[]]$LiteralPath, [Parameter(Position = 1)][string[]]$Name)
  $keys = QmRegistryPaths (@($Path) + @($LiteralPath) | Where-Object { $_ })
  if ($null -eq $keys) { Microsoft.PowerShell.Management\Get-ItemProperty @PSBoundParameters; return }
  foreach ($key in $keys) {
    $targets = @($key)
    if ($key.EndsWith('\*')) {
      $parent = $key.Substring(0, $key.Length - 2)
      if ([QmFixture]::IsThrowing($parent)) { QmRegistryThrow $PSCmdlet $parent 'GetItemPropertyCommand' }
      if ([QmFixture]::IsDenied($parent)) { QmRegistryError $PSCmdlet $parent 'GetItemPropertyCommand'; continue }
      $targets = [QmFixture]::SubKeys($parent)
    }
    foreach ($target in $targets) {
      if ([QmFixture]::IsThrowing($target)) { QmRegistryThrow $PSCmdlet $target 'GetItemPropertyCommand' }
      if ([QmFixture]::IsDenied($target)) { QmRegistryError $PSCmdlet $target 'GetItemPropertyCommand'; continue }
      if (-not [QmFixture]::Exists($target)) {
        $missing = [System.Management.Automation.ItemNotFoundException]::new("Cannot find path 'Registry::$target' because it does not exist.")
        $PSCmdlet.WriteError([System.Management.Automation.ErrorRecord]::new($missing,
          'PathNotFound,Microsoft.PowerShell.Commands.GetItemPropertyCommand', 'ObjectNotFound', $target))
        continue
      }
      $item = [QmFixture]::Values($target)
      $cut = $target.LastIndexOf('\')
      $item['PSPath'] = 'Microsoft.PowerShell.Core\Registry::' + $target
      $item['PSParentPath'] = 'Microsoft.PowerShell.Core\Registry::' + $target.Substring(0, $cut)
      $item['PSChildName'] = $target.Substring($cut + 1)
      [pscustomobject]$item
    }
  }
}

# PathType is taken as text and converted by the real Test-Path: its enum
# type exists only once the Management module is loaded, which at this point
# depends on what PowerShell happened to load while starting.
function Test-Path {
  [CmdletBinding()]
  param([Parameter(Position = 0)][string[]]$Path, [string[]]$LiteralPath,
        [string]$PathType = 'Any')
  if ($PSBoundParameters.ContainsKey('Path')) { $PSBoundParameters['Path'] = [QmFixture]::HostPaths($Path) }
  if ($PSBoundParameters.ContainsKey('LiteralPath')) { $PSBoundParameters['LiteralPath'] = [QmFixture]::HostPaths($LiteralPath) }
  Microsoft.PowerShell.Management\Test-Path @PSBoundParameters
}

# System.IO.DriveInfo of the fixture's drives, for scripts that create it
# (see fixture_script.cpp).
function QmDriveInfo([string]$root) { [QmFixture]::Drive($root) }

# Windows path rules of .NET Framework for the drive paths the scripts
# handle; PowerShell on Linux applies Unix rules to System.IO.Path.
class QmWindowsPath {
  static [void] Check([string]$path) {
    if ($null -eq $path) { throw [System.ArgumentNullException]::new('path') }
    if ($path -match '["<>|\x00-\x1F]') { throw [System.ArgumentException]::new('Illegal characters in path.') }
    if ($path.Length -eq 0 -or $path.Trim().Length -eq 0) { throw [System.ArgumentException]::new('The path is not of a legal form.') }
    if ($path.IndexOf(':', 2) -ge 0) { throw [System.NotSupportedException]::new("The given path's format is not supported.") }
  }

  static [string] GetPathRoot([string]$path) {
    if ($null -eq $path) { return $null }
    [QmWindowsPath]::Check($path)
    if ($path -match '^[a-zA-Z]:[\\/]') { return $path.Substring(0, 2) + '\' }
    if ($path -match '^[a-zA-Z]:') { return $path.Substring(0, 2) }
    if ($path -match '^[\\/]{2}[^\\/]+[\\/][^\\/]+') { return $Matches[0].Replace('/', '\') }
    if ($path -match '^[\\/]') { return '\' }
    return ''
  }

  # GetFullPath answers from the table of documented cases beside this
  # file (full_paths.json: path, full path or the exception it throws, and
  # the rule of Microsoft's documentation it shows), and returns as it is
  # a path with nothing to normalise. Any other path is a fault of the
  # test: it is not to be answered by a model that the script's own could
  # agree with by construction.
  static [object[]] $Documented

  static [string] GetFullPath([string]$path) {
    [QmWindowsPath]::Check($path)
    foreach ($case in [QmWindowsPath]::Documented) {
      if ($case.path -cne $path) { continue }
      if ($null -ne $case.full) { return $case.full }
      throw (New-Object -TypeName $case.throws -ArgumentList $case.rule)
    }
    if ([QmWindowsPath]::AlreadyFull($path)) {
      if ($path.Length -ge 260) { throw [System.IO.PathTooLongException]::new('The specified path, file name, or both are too long.') }
      return $path
    }
    throw "fixture: no documented case for GetFullPath('$path')"
  }

  # A drive path with nothing to normalise: back slashes only, no empty,
  # "." or ".." segment, no segment that ends in a period, and no trailing
  # space; no wildcard.
  static [bool] AlreadyFull([string]$path) {
    if ($path -notmatch '^[a-zA-Z]:\\' -or $path -match '[/*?]') { return $false }
    $segments = $path.Substring(3).Split('\')
    for ($i = 0; $i -lt $segments.Count; $i++) {
      $s = $segments[$i]
      if ($s -eq '') { if ($i -eq $segments.Count - 1) { continue } else { return $false } }
      if ($s -eq '.' -or $s -eq '..' -or $s.EndsWith('.')) { return $false }
      if ($i -eq $segments.Count - 1 -and $s.EndsWith(' ')) { return $false }
    }
    return $true
  }

  static [string] GetDirectoryName([string]$path) {
    if ($null -eq $path) { return $null }
    [QmWindowsPath]::Check($path)
    $root = [QmWindowsPath]::GetPathRoot($path)
    $cut = $path.LastIndexOfAny([char[]]'\/')
    if ($path.Length -le $root.Length -or $cut -lt $root.Length) {
      if ($path.Length -le $root.Length) { return $null }
      return $root
    }
    return ($path.Substring(0, $cut) -replace '[\\/]+', '\')
  }
}

# Win32_LogicalDisk of the fixture's drives: DeviceID and the numeric
# DriveType that Windows gives (3 is a fixed drive); a filter on the type
# is applied as WMI applies it. The fixture's "wmi" makes the query fail
# ("fails", as a broken WMI repository does) or hang ("hangs": until the
# -OperationTimeoutSec it is given runs out, and then fail; without one,
# past any deadline).
function Get-CimInstance {
  [CmdletBinding()]
  param([Parameter(Position = 0)][string]$ClassName, [string]$Filter, [uint32]$OperationTimeoutSec)
  if ($ClassName -ne 'Win32_LogicalDisk') { throw "fixture: no CIM class $ClassName" }
  $wmi = [string][QmFixture]::Data.wmi
  if ($wmi -eq 'fails') { throw [System.Runtime.InteropServices.COMException]::new('fixture: the WMI repository is broken') }
  if ($wmi -eq 'hangs') {
    if ($OperationTimeoutSec -eq 0) { Start-Sleep -Seconds 3600 }
    Start-Sleep -Seconds $OperationTimeoutSec
    throw [System.TimeoutException]::new('fixture: WMI did not answer in time')
  }
  $want = $null
  if ($Filter) {
    if ($Filter -notmatch '^\s*DriveType\s*=\s*(\d+)\s*$') { throw "fixture: unsupported filter $Filter" }
    $want = [int]$Matches[1]
  }
  $drives = [QmFixture]::Drives()
  foreach ($letter in $drives.Keys) {
    $type = [int][System.IO.DriveType]$drives[$letter]
    if ($null -ne $want -and $type -ne $want) { continue }
    [pscustomobject]@{ DeviceID = $letter + ':'; DriveType = [uint32]$type }
  }
}

# Files of the simulated machine, as PowerShell's own items; a file to
# which the fixture gives a version resource is an item with that
# VersionInfo. Errors are reported as the caller's own, at its line.
function Get-Item {
  [CmdletBinding()]
  param([Parameter(Position = 0)][string[]]$Path, [string[]]$LiteralPath, [switch]$Force)
  $asked = @(@($Path) + @($LiteralPath) | Where-Object { $_ })
  $onDrive = $asked.Count -eq 1 -and $asked[0] -match '^[a-zA-Z]:\\'
  $inner = @{}
  foreach ($name in $PSBoundParameters.Keys) {
    if ($name -notin 'ErrorAction', 'ErrorVariable') { $inner[$name] = $PSBoundParameters[$name] }
  }
  if ($onDrive -and $inner.ContainsKey('Path')) { $inner['Path'] = [QmFixture]::HostPaths($Path) }
  if ($onDrive -and $inner.ContainsKey('LiteralPath')) { $inner['LiteralPath'] = [QmFixture]::HostPaths($LiteralPath) }
  $failures = $null
  $items = @(Microsoft.PowerShell.Management\Get-Item @inner -ErrorAction SilentlyContinue -ErrorVariable failures)
  foreach ($e in @($failures)) {
    $PSCmdlet.WriteError([System.Management.Automation.ErrorRecord]::new($e.Exception, $e.FullyQualifiedErrorId, $e.CategoryInfo.Category, $e.TargetObject))
  }
  $entry = $null
  if ($onDrive) { $entry = [QmFixture]::Version($asked[0]) }
  foreach ($item in $items) {
    if ($null -eq $entry) { $item; continue }
    $info = [pscustomobject]@{ FileName = $asked[0]; ProductName = $entry.ProductName; CompanyName = $entry.CompanyName; ProductVersion = $entry.ProductVersion }
    [pscustomobject]@{ FullName = $asked[0]; VersionInfo = $info }
  }
}

[QmFixture]::Load($env:QM_PS_FIXTURE)
[QmWindowsPath]::Documented = @([System.IO.File]::ReadAllText((Join-Path $PSScriptRoot 'full_paths.json')) | ConvertFrom-Json)
