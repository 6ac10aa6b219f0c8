#include "internal/inventory/os_metadata.h"

#include <cstdint>
#include <string>

#include "internal/powershell/powershell.h"
#include "internal/base/json_read.h"
#include "internal/base/text.h"

namespace qm::agent {

namespace {

struct rawOSMetadata {
  std::string Name;
  std::string Major;
  std::string Minor;
  std::string Build;
  std::string Revision;
};

// One numeric component, trimmed, in canonical decimal (at most 32 bits).
Result<std::string> decimal(std::string_view raw) {
  std::string_view digits = text::TrimSpace(raw);
  if (digits.empty()) return Error::New("invalid numeric OS component");
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return Error::New("invalid numeric OS component");
    if (!overflow) {
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      overflow = value > UINT32_MAX;
    }
  }
  if (overflow) return Errorf("parsing %q: value out of range", {digits});
  return std::to_string(value);
}

}  // namespace

Result<OSMetadata> parseWindowsOSMetadata(std::string_view stdoutBytes) {
  static const json::Bindings<rawOSMetadata> kFields{
      {"os_name", &rawOSMetadata::Name},         {"os_major", &rawOSMetadata::Major},
      {"os_minor", &rawOSMetadata::Minor},       {"os_build", &rawOSMetadata::Build},
      {"os_revision", &rawOSMetadata::Revision},
  };
  rawOSMetadata raw;
  if (Error e = json::DecodeObject(cleanScriptOutput(stdoutBytes), kFields, raw)) {
    return Errorf("invalid Windows OS metadata: %w", {&e});
  }
  Result<std::string> major = decimal(raw.Major);
  if (major.err) return major.err;
  Result<std::string> minor = decimal(raw.Minor);
  if (minor.err) return minor.err;
  Result<std::string> build = decimal(raw.Build);
  if (build.err || build.value() == "0") return Error::New("invalid Windows OS build");

  std::string name(text::TrimSpace(raw.Name));
  if (name.empty()) name = "Windows";
  // Windows 11 kept the Windows 10 product name in the registry; its
  // builds start at 22000.
  constexpr std::string_view kTen = "Windows 10";
  bool saysTen = name == kTen || name.rfind("Windows 10 ", 0) == 0;
  if (major.value() == "10" && std::stoull(build.value()) >= 22000 && saysTen) {
    name = "Windows 11" + name.substr(kTen.size());
  }

  OSMetadata out;
  out.version = major.value() + "." + minor.value() + "." + build.value();
  if (!text::TrimSpace(raw.Revision).empty()) {
    Result<std::string> revision = decimal(raw.Revision);
    if (revision.err) return Error::New("invalid Windows update revision");
    out.version += "." + revision.value();
  }
  out.name = std::move(name);
  out.build = std::move(build.value());
  return out;
}

}  // namespace qm::agent
