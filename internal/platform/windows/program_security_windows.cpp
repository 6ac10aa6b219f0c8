// Owners, links and access lists of a program and the folders above it,
// on Windows. Every element is opened without following a link at its own
// name, so that a link or junction is seen as one.
#include "internal/base/winpath.h"
#include "internal/platform/program_security.h"
#include "internal/platform/windows/win_util.h"

namespace qm::platform {

namespace {

using win::Handle;
using win::kNoFollow;
using win::kShareAll;
using win::LocalPtr;
using win::PathError;
using win::SidText;

// The entries that apply to the object itself: allowed and denied ones;
// entries of other kinds (object and conditional entries) grant nothing
// that matters here and are left out.
Result<std::vector<AccessEntry>> Entries(PACL dacl, const std::string& path) {
  std::vector<AccessEntry> out;
  ACL_SIZE_INFORMATION info{};
  if (!::GetAclInformation(dacl, &info, sizeof info, AclSizeInformation)) {
    return PathError("GetAclInformation", path, ::GetLastError());
  }
  for (DWORD i = 0; i < info.AceCount; ++i) {
    void* raw = nullptr;
    if (!::GetAce(dacl, i, &raw)) return PathError("GetAce", path, ::GetLastError());
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) continue;
    // Both kinds share one layout: header, mask, then the SID.
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    Result<std::string> sid = SidText(&ace->SidStart, path);
    if (sid.err) return sid.err;
    out.push_back({sid.value(), ace->Mask, header->AceType == ACCESS_ALLOWED_ACE_TYPE});
  }
  return out;
}

Result<ProgramPathFacts> ReadElement(const std::string& path) {
  ProgramPathFacts f;
  f.path = path;
  const std::wstring wide = win::Widen(path);
  Handle h(::CreateFileW(wide.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         kNoFollow, nullptr));
  if (!h) return PathError("open", path, ::GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.get(), &info)) return PathError("stat", path, ::GetLastError());
  // The attributes of the path itself as well: some file systems report a
  // link to a folder only there.
  const DWORD attrs = ::GetFileAttributesW(wide.c_str());
  f.link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
           (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT));
  PSID owner = nullptr;  // inside the descriptor
  PACL dacl = nullptr;   // likewise
  PSECURITY_DESCRIPTOR rawSd = nullptr;
  const DWORD rc = ::GetSecurityInfo(h.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                     &owner, nullptr, &dacl, nullptr, &rawSd);
  LocalPtr<void> sd(rawSd);
  if (rc != ERROR_SUCCESS) return PathError("GetSecurityInfo", path, rc);
  Result<std::string> ownerText = SidText(owner, path);
  if (ownerText.err) return ownerText.err;
  f.ownerSid = ownerText.value();
  f.noAccessList = dacl == nullptr;
  if (dacl != nullptr) {
    Result<std::vector<AccessEntry>> entries = Entries(dacl, path);
    if (entries.err) return entries.err;
    f.access = std::move(entries.value());
  }
  return f;
}

class WindowsProgramSecurity : public ProgramSecurity {
 public:
  Result<ProgramFacts> Read(const std::string& path) const override {
    ProgramFacts facts;
    Result<std::string> account = win::RunningAccountSid();
    if (account.err) return account.err;
    facts.accountSid = account.value();
    for (std::string p = winpath::Clean(path);;) {
      Result<ProgramPathFacts> f = ReadElement(p);
      if (f.err) return f.err;
      facts.chain.push_back(std::move(f.value()));
      std::string up = winpath::Dir(p);
      if (up == p) break;
      p = std::move(up);
    }
    return facts;
  }
};

}  // namespace

const ProgramSecurity& SystemProgramSecurity() {
  static const WindowsProgramSecurity system;
  return system;
}

}  // namespace qm::platform
