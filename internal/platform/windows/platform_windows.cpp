// Win32 implementation of the platform layer. UTF-16 APIs throughout;
// texts cross this boundary as UTF-8.
#include <algorithm>

#include "internal/base/text.h"
#include "internal/platform/platform.h"
#include "internal/platform/windows/win_util.h"

namespace qm::platform {

namespace {

// A console decodes the bytes it is given in its own code page, which is
// not UTF-8: text meant for a console goes to it as UTF-16 instead, in
// pieces that never split a surrogate pair.
Error WriteConsoleText(HANDLE h, std::string_view bytes, const char* name) {
  const std::wstring wide = win::Widen(bytes);
  std::wstring_view rest(wide);
  while (!rest.empty()) {
    size_t n = std::min<size_t>(rest.size(), 8192);
    if (n < rest.size() && IS_HIGH_SURROGATE(rest[n - 1])) --n;
    DWORD written = 0;
    if (!::WriteConsoleW(h, rest.data(), static_cast<DWORD>(n), &written, nullptr)) {
      return Errorf("write %s: %s", {name, win::SystemMessage(::GetLastError())});
    }
    if (written == 0) return Errorf("write %s: %s", {name, "nothing written"});
    rest.remove_prefix(written);
  }
  return Error();
}

// Files and pipes receive the UTF-8 bytes unchanged.
Error WriteHandle(DWORD which, std::string_view bytes, const char* name) {
  HANDLE h = ::GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    return Errorf("write %s: %s", {name, "no such handle"});
  }
  DWORD mode = 0;
  if (::GetConsoleMode(h, &mode)) return WriteConsoleText(h, bytes, name);
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr)) {
      return Errorf("write %s: %s", {name, win::SystemMessage(::GetLastError())});
    }
    bytes.remove_prefix(written);
  }
  return Error();
}
}  // namespace

Result<std::string> HostName() {
  DWORD size = 0;
  ::GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  std::wstring buf(size + 1, L'\0');
  DWORD n = static_cast<DWORD>(buf.size());
  if (!::GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf.data(), &n)) {
    return Errorf("ComputerNameEx: %s", {win::SystemMessage(::GetLastError())});
  }
  buf.resize(n);
  return win::Narrow(buf);
}

std::optional<std::string> GetEnv(std::string_view name) {
  std::wstring wname = win::Widen(name);
  DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring buf(n, L'\0');
  DWORD got = ::GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  buf.resize(got);
  return win::Narrow(buf);
}

Result<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Errorf("GetModuleFileName: %s", {win::SystemMessage(::GetLastError())});
    if (n < buf.size()) {
      buf.resize(n);
      return win::Narrow(buf);
    }
    buf.resize(buf.size() * 2);  // truncated: try a larger buffer
  }
}

Error WriteStdout(std::string_view bytes) { return WriteHandle(STD_OUTPUT_HANDLE, bytes, "stdout"); }
Error WriteStderr(std::string_view bytes) { return WriteHandle(STD_ERROR_HANDLE, bytes, "stderr"); }

}  // namespace qm::platform
