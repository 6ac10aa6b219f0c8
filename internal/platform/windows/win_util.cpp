#include "internal/platform/windows/win_util.h"

#include <algorithm>

#include "internal/base/text.h"
#include "internal/platform/folder_security.h"

namespace qm::platform::win {

std::wstring Widen(std::string_view s) {
  std::u16string u = text::ToUTF16(s);
  return std::wstring(u.begin(), u.end());
}

std::string Narrow(std::wstring_view s) {
  std::u16string u(s.begin(), s.end());
  return text::FromUTF16(u);
}

std::string SystemMessage(unsigned long code) {
  wchar_t* raw = nullptr;
  DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  LocalPtr<wchar_t> buf(raw);
  if (n == 0 || buf == nullptr) {
    return "Winapi error #" + std::to_string(code);
  }
  std::wstring msg(buf.get(), n);
  while (!msg.empty() && (msg.back() == L'\n' || msg.back() == L'\r')) msg.pop_back();
  return Narrow(msg);
}

Error PathError(const char* op, const std::string& path, unsigned long code) {
  return Errorf("%s %s: %s", {op, path, SystemMessage(code)});
}

Result<std::string> RunningAccountSid() {
  Handle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) {
    return Errorf("OpenProcessToken: %s", {SystemMessage(::GetLastError())});
  }
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::string buf(size, '\0');
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size)) {
    return Errorf("GetTokenInformation: %s", {SystemMessage(::GetLastError())});
  }
  LPWSTR raw = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &raw)) {
    return Errorf("ConvertSidToStringSid: %s", {SystemMessage(::GetLastError())});
  }
  LocalPtr<wchar_t> text(raw);
  return Narrow(text.get());
}

Result<std::string> SidText(PSID sid, const std::string& path) {
  LPWSTR raw = nullptr;
  if (!::ConvertSidToStringSidW(sid, &raw)) return PathError("ConvertSidToStringSid", path, ::GetLastError());
  LocalPtr<wchar_t> text(raw);
  return Narrow(text.get());
}

namespace {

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

}  // namespace

Result<OwnerAndAccess> ReadOwnerAndAccess(HANDLE h, const std::string& path) {
  PSID owner = nullptr;  // inside the descriptor
  PACL dacl = nullptr;   // likewise
  PSECURITY_DESCRIPTOR rawSd = nullptr;
  const DWORD rc = ::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                     nullptr, &dacl, nullptr, &rawSd);
  LocalPtr<void> sd(rawSd);
  if (rc != ERROR_SUCCESS) return PathError("GetSecurityInfo", path, rc);
  OwnerAndAccess out;
  Result<std::string> ownerText = SidText(owner, path);
  if (ownerText.err) return ownerText.err;
  out.ownerSid = ownerText.value();
  out.noAccessList = dacl == nullptr;
  if (dacl != nullptr) {
    Result<std::vector<AccessEntry>> entries = Entries(dacl, path);
    if (entries.err) return entries.err;
    out.access = std::move(entries.value());
  }
  return out;
}

Result<LocalPtr<void>> DescriptorFromSDDL(const std::string& sddl) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(Widen(sddl).c_str(), SDDL_REVISION_1, &raw, nullptr)) {
    return Errorf("ConvertStringSecurityDescriptor: %s", {SystemMessage(::GetLastError())});
  }
  return LocalPtr<void>(raw);
}

Error OwnerOnlyAttributes::Build(bool folder) {
  Result<std::string> account = RunningAccountSid();
  if (account.err) return account.err;
  Result<LocalPtr<void>> sd = DescriptorFromSDDL(OwnerOnlySDDL(account.value(), folder));
  if (sd.err) return sd.err;
  sd_ = std::move(sd.value());
  attrs_.nLength = sizeof attrs_;
  attrs_.lpSecurityDescriptor = sd_.get();
  attrs_.bInheritHandle = FALSE;
  return {};
}

Result<std::string> ReadAtMost(HANDLE h, size_t n, const std::string& path) {
  std::string out;
  char buf[65536];
  while (out.size() < n) {
    DWORD want = static_cast<DWORD>(std::min<size_t>(sizeof buf, n - out.size()));
    DWORD got = 0;
    if (!::ReadFile(h, buf, want, &got, nullptr)) {
      DWORD e = ::GetLastError();
      if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) break;
      return PathError("read", path, e);
    }
    if (got == 0) break;
    out.append(buf, got);
  }
  return out;
}

bool KernelHandleTraits::Close(HANDLE h) { return ::CloseHandle(h) != 0; }

bool FindHandleTraits::Close(HANDLE h) { return ::FindClose(h) != 0; }

void LocalFreer::operator()(void* p) const { ::LocalFree(p); }

}  // namespace qm::platform::win
