# Checks that PowerShell scripts are fit for Windows PowerShell 5.1, with
# PowerShell's own parser: each file parses without error, and a walk of
# its syntax tree finds none of the forms that only PowerShell 6 and later
# know (syntax, cmdlet parameters, encodings, automatic variables, .NET
# members that .NET Framework lacks). Run it with PowerShell 7, whose parser
# reads every form of both.
#
# Prints one line per file: the path, a tab, then "ok" or its findings
# separated by "; ". Exits with 0 when every file could be read.
# Usage: pwsh -NoProfile -File ps51_check.ps1 FILE...
param([Parameter(ValueFromRemainingArguments = $true)][string[]]$Files)

$ErrorActionPreference = 'Stop'

# Cmdlet parameters added after 5.1. A parameter written as a prefix of at
# least four letters counts too.
$newParameters = @{
  'ConvertFrom-Json' = @('AsHashtable', 'Depth', 'NoEnumerate', 'DateKind')
  'ConvertTo-Json'   = @('AsArray', 'EscapeHandling', 'EnumsAsStrings')
  'ForEach-Object'   = @('Parallel', 'ThrottleLimit', 'TimeoutSeconds', 'AsJob', 'UseNewRunspace')
  'Get-Content'      = @('AsByteStream')
  'Set-Content'      = @('AsByteStream')
  'Add-Content'      = @('AsByteStream')
  'Split-Path'       = @('LeafBase', 'Extension')
  'Select-String'    = @('Raw', 'NoEmphasis')
  'Select-Object'    = @('SkipIndex')
  'Sort-Object'      = @('Top', 'Bottom', 'Stable')
  'Get-Random'       = @('Shuffle')
  'Get-Date'         = @('AsUTC', 'UnixTimeSeconds')
  'Get-ChildItem'    = @('FollowSymlink')
  'Test-Connection'  = @('TargetName', 'TcpPort', 'Ping', 'Traceroute', 'MtuSize')
  'Invoke-WebRequest' = @('SkipCertificateCheck', 'Authentication', 'Token', 'SslProtocol', 'SkipHttpErrorCheck',
                          'StatusCodeVariable', 'ResponseHeadersVariable', 'MaximumRetryCount', 'RetryIntervalSec',
                          'Form', 'Resume', 'SkipHeaderValidation')
  'Invoke-RestMethod' = @('SkipCertificateCheck', 'Authentication', 'Token', 'SslProtocol', 'SkipHttpErrorCheck',
                          'StatusCodeVariable', 'ResponseHeadersVariable', 'MaximumRetryCount', 'RetryIntervalSec',
                          'Form', 'Resume', 'SkipHeaderValidation')
}
$aliases = @{ '%' = 'ForEach-Object'; 'foreach' = 'ForEach-Object'; 'gc' = 'Get-Content'; 'sc' = 'Set-Content';
              'ac' = 'Add-Content'; 'select' = 'Select-Object'; 'sort' = 'Sort-Object'; 'sls' = 'Select-String';
              'gci' = 'Get-ChildItem'; 'ls' = 'Get-ChildItem'; 'dir' = 'Get-ChildItem'; 'iwr' = 'Invoke-WebRequest';
              'irm' = 'Invoke-RestMethod' }
$newCommands = @('Join-String', 'Test-Json', 'Get-Error', 'ConvertFrom-Markdown', 'Show-Markdown', 'Get-Uptime',
                 'Remove-Alias', 'Remove-Service', 'Get-PSSubsystem', 'Enable-ExperimentalFeature',
                 'Disable-ExperimentalFeature', 'Get-ExperimentalFeature', 'Update-List', 'ConvertTo-CliXml',
                 'ConvertFrom-CliXml')
# -Encoding values that 5.1 does not know (its UTF8 writes a byte-order mark).
$newEncodings = @('utf8NoBOM', 'utf8BOM', 'ansi')
$newVariables = @('IsWindows', 'IsLinux', 'IsMacOS', 'IsCoreCLR', 'PSStyle', 'EnabledExperimentalFeatures',
                  'PSNativeCommandUseErrorActionPreference', 'PSNativeCommandArgumentPassing')
# .NET types and static members of .NET (Core) that .NET Framework 4.x lacks.
$newTypes = @('System.Text.Json.*', 'System.Range', 'System.Index', 'System.HashCode', 'System.Half',
              'System.DateOnly', 'System.TimeOnly', 'System.Management.Automation.PSStyle')
$newMembers = @('System.IO.Path::GetRelativePath', 'System.IO.Path::Join', 'System.IO.Path::TrimEndingDirectorySeparator',
                'System.IO.Path::EndsInDirectorySeparator', 'System.IO.Path::IsPathFullyQualified',
                'System.Convert::ToHexString', 'System.Convert::FromHexString', 'System.Environment::ProcessPath',
                'System.Environment::ProcessId', 'System.OperatingSystem::IsWindows', 'System.OperatingSystem::IsLinux',
                'System.IO.File::ReadAllTextAsync', 'System.IO.File::WriteAllTextAsync', 'System.String::Create')

function TypeName($typeAst) {
  $name = $typeAst.TypeName.FullName
  $type = $typeAst.TypeName.GetReflectionType()
  if ($null -ne $type) { $name = $type.FullName }
  return $name
}

function Findings($ast) {
  $found = New-Object System.Collections.Generic.List[string]
  $at = { param($node) "line $($node.Extent.StartLineNumber)" }
  foreach ($node in $ast.FindAll({ $true }, $true)) {
    $kind = $node.GetType().Name
    switch ($kind) {
      'TernaryExpressionAst' { $found.Add("ternary operator at $(& $at $node)") }
      'PipelineChainAst' { $found.Add("&& or || between pipelines at $(& $at $node)") }
      'BinaryExpressionAst' {
        if ($node.Operator -eq 'QuestionQuestion') { $found.Add("?? at $(& $at $node)") }
        if ($node.Operator -in 'Ireplace', 'Creplace', 'Replace' -and $node.Right -is [System.Management.Automation.Language.ArrayLiteralAst] -and
            @($node.Right.Elements | Where-Object { $_ -is [System.Management.Automation.Language.ScriptBlockExpressionAst] }).Count -gt 0) {
          $found.Add("-replace with a script block at $(& $at $node)")
        }
      }
      'AssignmentStatementAst' {
        if ($node.Operator -eq 'QuestionQuestionEquals') { $found.Add("??= at $(& $at $node)") }
      }
      'MemberExpressionAst' {
        if ($node.NullConditional) { $found.Add("?. at $(& $at $node)") }
        if ($node.Static -and $node.Expression -is [System.Management.Automation.Language.TypeExpressionAst]) {
          $member = (TypeName $node.Expression) + '::' + $node.Member.Extent.Text
          if ($newMembers -contains $member) { $found.Add("$member at $(& $at $node)") }
        }
      }
      'InvokeMemberExpressionAst' {
        if ($node.NullConditional) { $found.Add("?. at $(& $at $node)") }
        if ($node.Static -and $node.Expression -is [System.Management.Automation.Language.TypeExpressionAst]) {
          $member = (TypeName $node.Expression) + '::' + $node.Member.Extent.Text
          if ($newMembers -contains $member) { $found.Add("$member at $(& $at $node)") }
        }
      }
      'IndexExpressionAst' { if ($node.NullConditional) { $found.Add("?[] at $(& $at $node)") } }
      'PipelineAst' { if ($node.Background) { $found.Add("& (background) at $(& $at $node)") } }
      'ScriptBlockAst' { if ($null -ne $node.CleanBlock) { $found.Add("clean block at $(& $at $node)") } }
      'StringConstantExpressionAst' {
        if ($node.StringConstantType -eq 'DoubleQuoted' -and $node.Extent.Text -match '`u\{') { $found.Add("``u{} escape at $(& $at $node)") }
      }
      'ExpandableStringExpressionAst' {
        if ($node.Extent.Text -match '`u\{') { $found.Add("``u{} escape at $(& $at $node)") }
      }
      'ConstantExpressionAst' {
        if ($node.Extent.Text -match '^(0x[0-9a-f]+|[0-9.]+(e[+-]?[0-9]+)?)(u|y|uy|s|us|ul|n)(kb|mb|gb|tb|pb)?$') {
          $found.Add("numeric suffix at $(& $at $node)")
        }
      }
      'VariableExpressionAst' {
        if ($newVariables -contains $node.VariablePath.UserPath) { $found.Add("`$$($node.VariablePath.UserPath) at $(& $at $node)") }
      }
      'TypeExpressionAst' {
        $name = TypeName $node
        foreach ($t in $newTypes) { if ($name -like $t) { $found.Add("[$name] at $(& $at $node)") } }
      }
      'TypeConstraintAst' {
        $name = TypeName $node
        foreach ($t in $newTypes) { if ($name -like $t) { $found.Add("[$name] at $(& $at $node)") } }
      }
      'CommandAst' {
        $name = $node.GetCommandName()
        if ($null -eq $name) { break }
        if ($aliases.ContainsKey($name)) { $name = $aliases[$name] }
        if ($newCommands -contains $name) { $found.Add("$name at $(& $at $node)") }
        $elements = $node.CommandElements
        for ($i = 1; $i -lt $elements.Count; $i++) {
          $p = $elements[$i]
          if ($p -isnot [System.Management.Automation.Language.CommandParameterAst]) { continue }
          foreach ($new in @($newParameters[$name])) {
            if ($null -eq $new) { continue }
            if ($new -eq $p.ParameterName -or ($p.ParameterName.Length -ge 4 -and $new.StartsWith($p.ParameterName, [System.StringComparison]::OrdinalIgnoreCase))) {
              $found.Add("$name -$new at $(& $at $p)")
            }
          }
          if ('Encoding'.StartsWith($p.ParameterName, [System.StringComparison]::OrdinalIgnoreCase) -and $p.ParameterName.Length -ge 3) {
            $value = $p.Argument
            if ($null -eq $value -and $i + 1 -lt $elements.Count) { $value = $elements[$i + 1] }
            if ($value -is [System.Management.Automation.Language.StringConstantExpressionAst] -and $newEncodings -contains $value.Value) {
              $found.Add("-Encoding $($value.Value) at $(& $at $p)")
            }
          }
        }
      }
    }
  }
  return , $found
}

foreach ($file in $Files) {
  $text = [System.IO.File]::ReadAllText($file)
  $tokens = $null
  $errors = $null
  $ast = [System.Management.Automation.Language.Parser]::ParseInput($text, [ref]$tokens, [ref]$errors)
  $problems = New-Object System.Collections.Generic.List[string]
  foreach ($e in $errors) { $problems.Add("parse error at line $($e.Extent.StartLineNumber): $($e.Message)") }
  if ($problems.Count -eq 0) { foreach ($f in (Findings $ast)) { $problems.Add($f) } }
  if ($problems.Count -eq 0) { [Console]::Out.WriteLine("$file`tok") }
  else { [Console]::Out.WriteLine("$file`t" + ($problems -join '; ')) }
}
