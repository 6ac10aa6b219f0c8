#include "internal/platform/windows/win_util.h"

#include "internal/base/text.h"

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

Result<LocalPtr<void>> DescriptorFromSDDL(const std::string& sddl) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(Widen(sddl).c_str(), SDDL_REVISION_1, &raw, nullptr)) {
    return Errorf("ConvertStringSecurityDescriptor: %s", {SystemMessage(::GetLastError())});
  }
  return LocalPtr<void>(raw);
}

bool KernelHandleTraits::Close(HANDLE h) { return ::CloseHandle(h) != 0; }

bool FindHandleTraits::Close(HANDLE h) { return ::FindClose(h) != 0; }

void LocalFreer::operator()(void* p) const { ::LocalFree(p); }

}  // namespace qm::platform::win
