#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "internal/base/text.h"
#include "internal/platform/windows/win_util.h"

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
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0 || buf == nullptr) {
    return "Winapi error #" + std::to_string(code);
  }
  std::wstring msg(buf, n);
  ::LocalFree(buf);
  while (!msg.empty() && (msg.back() == L'\n' || msg.back() == L'\r')) msg.pop_back();
  return Narrow(msg);
}

Error PathError(const char* op, const std::string& path, unsigned long code) {
  return Errorf("%s %s: %s", {op, path, SystemMessage(code)});
}

}  // namespace qm::platform::win
