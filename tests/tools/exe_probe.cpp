// Asks Windows what it sees in an executable, for the tests of agent.exe's
// build. One line per answer, UTF-8, "key=value".
//   exe_probe version PATH  the version resource, read back through
//                           GetFileVersionInfoW and VerQueryValueW
//   exe_probe load NAME     LoadLibraryW(NAME) with the default search
//                           order, and the path of what was loaded
//   exe_probe copy TEXT     TEXT's bytes into an 8-byte buffer with no
//                           check of our own: built with the flags of every
//                           Windows program here, a longer TEXT must be
//                           stopped by the fortified memcpy
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Utf8(const wchar_t* s) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 1, '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

// Flushed at once: the copy check must see what was printed before a crash.
void Print(const char* key, const std::string& value) {
  std::printf("%s=%s\n", key, value.c_str());
  std::fflush(stdout);
}

std::string Quad(DWORD hi, DWORD lo) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(hi)),
                static_cast<unsigned long>(LOWORD(hi)), static_cast<unsigned long>(HIWORD(lo)),
                static_cast<unsigned long>(LOWORD(lo)));
  return buf;
}

int Version(const wchar_t* path) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) {
    Print("error", "GetFileVersionInfoSizeW " + std::to_string(::GetLastError()));
    return 1;
  }
  std::vector<unsigned char> info(size);
  if (!::GetFileVersionInfoW(path, 0, size, info.data())) {
    Print("error", "GetFileVersionInfoW " + std::to_string(::GetLastError()));
    return 1;
  }
  void* p = nullptr;
  UINT len = 0;
  if (!::VerQueryValueW(info.data(), L"\\", &p, &len) || len < sizeof(VS_FIXEDFILEINFO)) {
    Print("error", "no fixed file info");
    return 1;
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(p);
  Print("FixedFileVersion", Quad(fixed->dwFileVersionMS, fixed->dwFileVersionLS));
  Print("FixedProductVersion", Quad(fixed->dwProductVersionMS, fixed->dwProductVersionLS));
  Print("FileType", std::to_string(fixed->dwFileType));

  if (!::VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &p, &len) || len < 4) {
    Print("error", "no translation");
    return 1;
  }
  const auto* lang = static_cast<const WORD*>(p);
  wchar_t code[16];
  std::swprintf(code, 16, L"%04x%04x", lang[0], lang[1]);
  Print("Translation", Utf8(code));
  const std::wstring block = std::wstring(L"\\StringFileInfo\\") + code + L"\\";
  for (const wchar_t* key : {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName", L"OriginalFilename",
                             L"ProductName", L"ProductVersion"}) {
    const std::wstring query = block + key;
    if (::VerQueryValueW(info.data(), query.c_str(), &p, &len) && len > 0) {
      Print(Utf8(key).c_str(), Utf8(static_cast<const wchar_t*>(p)));
    }
  }
  return 0;
}

int Load(const wchar_t* name) {
  HMODULE m = ::LoadLibraryW(name);
  if (!m) {
    Print("error", "LoadLibraryW " + std::to_string(::GetLastError()));
    return 1;
  }
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(m, path, MAX_PATH);
  Print("loaded", n ? Utf8(path) : "?");
  return 0;
}

int Copy(const wchar_t* text) {
  const std::string bytes = Utf8(text);
  char buf[8];
  std::memcpy(buf, bytes.data(), bytes.size());
  Print("copied", std::string(buf, bytes.size() < sizeof buf ? bytes.size() : sizeof buf));
  return 0;
}

}  // namespace

extern "C" int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"version") return Version(argv[2]);
  if (argc == 3 && std::wstring(argv[1]) == L"load") return Load(argv[2]);
  if (argc == 3 && std::wstring(argv[1]) == L"copy") return Copy(argv[2]);
  std::fprintf(stderr, "usage: exe_probe version PATH | load NAME | copy TEXT\n");
  return 2;
}
