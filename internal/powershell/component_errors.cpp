#include "internal/powershell/component_errors.h"

#include "internal/powershell/powershell.h"

namespace qm::agent {

std::string wrapComponentScript(std::string_view script) {
  static constexpr std::string_view kHead = "try {\n";
  // Only what Constrained Language mode allows: the exception's type is
  // read from its type names (a script that cannot create an exception
  // throws the exception's type instead), and where the console's error
  // writer may not be called the marker becomes the message of the error
  // that ends PowerShell, which PowerShell writes to standard error.
  static constexpr std::string_view kTrap =
      "\n"
      "} catch {\n"
      " $kind=$_.Exception.PSObject.TypeNames[0]\n"
      " if ($_.TargetObject -is [type]) { $kind=$_.TargetObject.FullName }\n"
      " $marker='QUENMORA_COMPONENT_ERROR type={0};line={1}' -f $kind,[int]$_.InvocationInfo.ScriptLineNumber\n"
      " try { [Console]::Error.WriteLine($marker) } catch { throw $marker }\n"
      " exit 1\n"
      "}\n";
  std::string out;
  out.reserve(kHead.size() + script.size() + kTrap.size());
  out.append(kHead).append(script).append(kTrap);
  return out;
}

std::string encodedComponentScript(std::string_view script) {
  return encodedPowerShellScript(wrapComponentScript(script));
}

std::optional<markerMatch> ComponentErrorMarker::Find(std::string_view s) const {
  constexpr std::string_view kLine = ";line=";
  auto typeChar = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
  };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t at = s.find(kPrefix); at != std::string_view::npos; at = s.find(kPrefix, at + 1)) {
    // The type class excludes ';', so the type is the whole run of class
    // characters: backtracking to a shorter run cannot reach a ';'.
    size_t typeBegin = at + kPrefix.size();
    size_t i = typeBegin;
    while (i < s.size() && i - typeBegin <= kMaxType && typeChar(s[i])) ++i;
    size_t typeLen = i - typeBegin;
    if (typeLen == 0 || typeLen > kMaxType) continue;
    if (s.substr(i, kLine.size()) != kLine) continue;
    size_t lineBegin = i + kLine.size();
    size_t j = lineBegin;
    while (j < s.size() && j - lineBegin < kMaxLine && digit(s[j])) ++j;
    if (j == lineBegin) continue;
    return markerMatch{at, j, s.substr(typeBegin, typeLen), s.substr(lineBegin, j - lineBegin)};
  }
  return std::nullopt;
}

std::string componentFailureDetails(std::string_view stderrBytes) {
  std::optional<markerMatch> m = componentErrorMarker.Find(stderrBytes);
  if (!m) return "PowerShell process failed (no diagnostic marker)";
  return Sprintf("PowerShell exception %s, script line %s", {m->group1, m->group2});
}

Error componentRunError(const Deadline& deadline, std::string_view stage, const Error& runErr) {
  const runFailure failure = classifyRunFailure(deadline, runErr);
  if (failure.kind == runFailure::Timeout) {
    return Error::New(
        Sprintf("component collection failed at %s: timeout/cancelled; full inventory not sent", {stage}));
  }
  return Error::New(Sprintf("component collection failed at %s: %s; full inventory not sent",
                            {stage, componentFailureDetails(failure.stderrBytes)}));
}

}  // namespace qm::agent
